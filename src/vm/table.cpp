// Hybrid tables: an array part for the keys 1 .. n and a hash part of 2^k
// nodes chained inside the node array. Main positions, insertion, rehash and
// traversal order are visible to scripts (the order in which a table is
// listed), so they follow one fixed algorithm exactly.
#include <cstddef>
#include <cstring>

#include "base/error_codes.h"
#include "vm/call.h"
#include "vm/gc.h"
#include "vm/number.h"
#include "vm/object.h"

// Stores script values by key: lookups return a pointer to the value slot, and setters return a
// slot for the caller to fill. A missing key is reported by the address of this one nil object,
// which tells "no slot" apart from a slot that holds nil. Whole-number keys try the array part
// first; other keys follow a node chain from their main position. When an insertion uses up the
// free nodes, the keys are recounted, both parts are resized and the nodes are put back, so a slot
// pointer must not be kept across an insertion.
const qzVmValue kVmNilObject = {kVmTagNil, {0.0}};

namespace {

// Empty hash parts share this node, so it is never freed, and Resize has to return it to nil after
// NewKey has written into it.
inline qzVmNode* DummyNode(qzVmState* L) { return &L->global->dummynode; }

uint32_t PointerBits(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

qzVmNode* HashNumber(qzVmTable* t, double x) {
  double d = x + 1.0;  // -0 and +0 give the same index
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  uint32_t sum = static_cast<uint32_t>(bits) + static_cast<uint32_t>(bits >> 32);
  // With 8 nodes the divisor is 7. Key 0 becomes 1.0, whose halves add up to 0x3FF00000, and that
  // modulo 7 selects node 4. The | 1 keeps a one-node table, whose mask is 0, from dividing by
  // zero.
  return &t->node[sum % (t->nodemask | 1)];
}

qzVmNode* HashMod(qzVmTable* t, uint32_t x) { return &t->node[x % (t->nodemask | 1)]; }

qzVmNode* HashPow2(qzVmTable* t, uint32_t x) { return &t->node[x & t->nodemask]; }

qzVmNode* MainPosition(qzVmTable* t, const qzVmValue* key) {
  switch (key->tag) {
    case kVmTagNumber: return HashNumber(t, key->n);
    case kVmTagString: return HashPow2(t, VmStr(key)->hash);
    case kVmTagBoolean: return HashPow2(t, static_cast<uint32_t>(key->b));
    case kVmTagPointer: return HashMod(t, PointerBits(key->p));
    default: return HashMod(t, PointerBits(key->gc));
  }
}

const qzVmValue* GetNumberKey(qzVmTable* t, double x) {
  for (qzVmNode* n = HashNumber(t, x); n; n = n->next)
    if (n->key.tag == kVmTagNumber && n->key.n == x) return &n->value;
  return &kVmNilObject;
}

const qzVmValue* GetAny(qzVmTable* t, const qzVmValue* key) {
  for (qzVmNode* n = MainPosition(t, key); n; n = n->next)
    if (VmRawEqualValues(&n->key, key)) return &n->value;
  return &kVmNilObject;
}

// Both callers pass a size no smaller than the current one; shrinking is done in Resize, which
// must first move the tail into the hash part.
void SetArrayVector(qzVmState* L, qzVmTable* t, int32_t size) {
  t->array = static_cast<qzVmValue*>(VmRealloc(L, t->array, sizeof(qzVmValue) * static_cast<size_t>(t->sizearray),
                                               sizeof(qzVmValue) * static_cast<size_t>(size)));
  for (int32_t i = t->sizearray; i < size; ++i) VmSetNil(&t->array[i]);
  t->sizearray = size;
}

// Replaces the node pointer without freeing the old vector, so the caller must have saved it if it
// still holds entries.
void SetNodeVector(qzVmState* L, qzVmTable* t, int lsize) {
  if (lsize > kVmMaxHashBits) VmRaiseError(L, kErrTableOverflow);
  if (lsize == 0) {
    t->node = DummyNode(L);
  } else {
    size_t size = size_t{1} << lsize;
    t->node = VmNewArray<qzVmNode>(L, size);
    for (size_t i = 0; i < size; ++i) {
      VmSetNil(&t->node[i].key);
      VmSetNil(&t->node[i].value);
      t->node[i].next = nullptr;
    }
  }
  t->lsizenode = static_cast<uint8_t>(lsize);
  t->nodemask = (uint32_t{1} << lsize) - 1;
  // Free nodes are handed out from the last one downwards.
  t->firstfree = &t->node[(size_t{1} << lsize) - 1];
}

// Counts the integer keys of the table by powers of two.
void ComputeSizes(qzVmTable* t, int32_t* narray, int* lsize, qzVmState* L) {
  int32_t nums[kVmMaxHashBits + 1] = {};
  int32_t candidates = 0;
  int64_t total = 0;
  // array part: nums[0] is key 1, nums[j] the keys 2^(j-1)+1 .. 2^j
  if (t->sizearray > 0 && t->array[0].tag != kVmTagNil) nums[0]++;
  // With sizearray 6 the slices are key 2, keys 3 to 4, and keys 5 to 6, the last one cut short by
  // the array's end.
  for (int j = 1, lo = 1; j <= kVmMaxHashBits && lo < t->sizearray; ++j, lo *= 2) {
    int32_t hi = lo * 2;  // slots lo .. hi-1 hold the keys lo+1 .. 2^j
    if (hi > t->sizearray) hi = t->sizearray;
    for (int32_t i = lo; i < hi; ++i)
      if (t->array[i].tag != kVmTagNil) nums[j]++;
  }
  for (int j = 0; j <= kVmMaxHashBits; ++j) candidates += nums[j];
  total = candidates;
  int32_t nodes = VmTableNodeCount(t);
  for (int32_t i = 0; i < nodes; ++i) {
    const qzVmNode* n = &t->node[i];
    // Nodes whose value was set to nil are not counted, so a rehash drops their keys.
    if (n->value.tag == kVmTagNil) continue;
    total++;
    if (n->key.tag == kVmTagNumber) {
      double x = n->key.n;
      int32_t k = qzDoubleToInt32(x);
      if (static_cast<double>(k) == x && k >= 1 && k <= kVmMaxArrayKey) {
        // Key 5 gives VmLog2(4) + 1 = 3, the slice 5 .. 8. Key 1 asks for VmLog2(0), which has to
        // be -1 to land in nums[0].
        nums[VmLog2(static_cast<uint32_t>(k - 1)) + 1]++;
        candidates++;
      }
    }
  }
  int32_t a = nums[0];
  int32_t taken = a;
  int n = a > 0 ? 0 : -1;
  // Picks the array size 2^n, moving up to a slice that holds keys when at least half of 2^j would
  // be in use. For the keys 1, 2, 3 and 100, j = 2 gives 3 keys for 4 slots; at j = 4 the 4
  // candidates cannot half-fill 16, so the loop ends with 4 slots and taken = 3.
  for (int j = 1; j <= kVmMaxHashBits && a < candidates && candidates >= (int32_t{1} << (j - 1)); ++j) {
    if (nums[j] > 0) {
      a += nums[j];
      if (a >= (int32_t{1} << (j - 1))) {
        n = j;
        taken = a;
      }
    }
  }
  *narray = n < 0 ? 0 : (int32_t{1} << n);
  // What the array does not take goes to the nodes, whose number is the next power of two above
  // it: 1 entry gets 2 nodes and 4 get 8. One node is therefore left over, and refilling does not
  // trigger another rehash.
  int64_t inHash = total - taken;
  if (inHash > (int64_t{1} << kVmMaxHashBits)) VmRaiseError(L, kErrTableOverflow);
  *lsize = VmLog2(static_cast<uint32_t>(inHash)) + 1;
}

void Resize(qzVmState* L, qzVmTable* t, int32_t nasize, int lsize) {
  int32_t oldasize = t->sizearray;
  int oldlsize = t->lsizenode;
  qzVmNode* nold = t->node;
  qzVmNode dummyCopy;
  // NewKey may have just put its key into the shared node. Work on a copy and clear the original
  // before this or another table uses it as an empty hash part.
  if (nold == DummyNode(L)) {
    dummyCopy = *nold;
    nold = &dummyCopy;
    VmSetNil(&DummyNode(L)->key);
    VmSetNil(&DummyNode(L)->value);
  }
  if (nasize > oldasize) SetArrayVector(L, t, nasize);
  SetNodeVector(L, t, lsize);
  if (nasize < oldasize) {
    // Lowering the size first makes VmTableSetInt miss the array for these keys and place them in
    // the new nodes; the old memory is still readable until the realloc below.
    t->sizearray = nasize;
    for (int32_t i = nasize; i < oldasize; ++i)
      if (t->array[i].tag != kVmTagNil) *VmTableSetInt(L, t, i + 1) = t->array[i];
    t->array = static_cast<qzVmValue*>(VmRealloc(L, t->array, sizeof(qzVmValue) * static_cast<size_t>(oldasize),
                                                 sizeof(qzVmValue) * static_cast<size_t>(nasize)));
  }
  // Going from the last node to the first is part of the visible order: it decides which key gets
  // its main position and which is moved to a free node.
  for (int32_t i = (int32_t{1} << oldlsize) - 1; i >= 0; --i) {
    qzVmNode* old = &nold[i];
    if (old->value.tag != kVmTagNil) {
      qzVmValue key = old->key;
      qzVmValue val = old->value;
      *VmTableSet(L, t, &key) = val;
    }
  }
  if (nold != &dummyCopy) VmFreeArray(L, nold, size_t{1} << oldlsize);
}

void Rehash(qzVmState* L, qzVmTable* t) {
  int32_t nasize;
  int lsize;
  ComputeSizes(t, &nasize, &lsize, L);
  Resize(L, t, nasize, lsize);
}

// Expects a key that has no slot yet. On entry firstfree points to a node with a nil key, which
// the loop at the end restores or replaces by a rehash.
qzVmValue* NewKey(qzVmState* L, qzVmTable* t, const qzVmValue* keyIn) {
  qzVmValue key = *keyIn;  // the key may live in memory a rehash moves
  qzVmNode* mp = MainPosition(t, &key);
  if (mp->value.tag != kVmTagNil) {
    // If the occupant is away from its own main position, it moves to the free node and its
    // predecessor is relinked; otherwise the new key takes the free node, linked right behind the
    // occupant.
    qzVmNode* othern = MainPosition(t, &mp->key);
    qzVmNode* n = t->firstfree;
    if (othern != mp) {
      while (othern->next != mp) othern = othern->next;
      othern->next = n;
      *n = *mp;
      mp->next = nullptr;
      VmSetNil(&mp->value);
    } else {
      n->next = mp->next;
      mp->next = n;
      mp = n;
    }
  }
  mp->key = key;
  for (;;) {
    // Tests the key and not the value, so a node whose entry was removed is not handed out again
    // before a rehash.
    if (t->firstfree->key.tag == kVmTagNil) return &mp->value;
    if (t->firstfree == t->node) break;
    t->firstfree--;
  }
  VmSetBoolean(&mp->value, 0);  // keeps the new key through the rehash
  Rehash(L, t);
  auto* v = const_cast<qzVmValue*>(VmTableGet(t, &key));
  VmSetNil(v);
  return v;
}

}  // namespace

qzVmTable* VmNewTableObject(qzVmState* L, int32_t narray, int lsizenode) {
  auto* t = static_cast<qzVmTable*>(VmRealloc(L, nullptr, 0, sizeof(qzVmTable)));
  // The table is linked before its parts exist, so the fields get a valid empty state before a
  // call that may raise an error.
  VmLinkObject(L, t, kVmTagTable);
  qzVmGlobal* g = L->global;
  t->metatable = g->defaultMetatable.tag == kVmTagTable ? VmTab(&g->defaultMetatable) : t;
  // All eight event bits say "absent", which is true of an empty table; VmTableSet clears them.
  t->flags = 255;
  t->lsizenode = 0;
  t->nodemask = 0;
  t->array = nullptr;
  t->sizearray = 0;
  t->node = DummyNode(L);
  t->firstfree = t->node;
  t->gclist = nullptr;
  if (narray < 0 || narray > kVmMaxArrayKey) VmRaiseError(L, kErrTableOverflow);
  SetArrayVector(L, t, narray);
  SetNodeVector(L, t, lsizenode < 0 ? 0 : lsizenode);
  return t;
}

void VmFreeTable(qzVmState* L, qzVmTable* t) {
  if (t->node != DummyNode(L)) VmFreeArray(L, t->node, static_cast<size_t>(VmTableNodeCount(t)));
  VmFreeArray(L, t->array, static_cast<size_t>(t->sizearray));
  VmRealloc(L, t, sizeof(qzVmTable), 0);
}

const qzVmValue* VmTableGetInt(qzVmTable* t, int32_t k) {
  // Subtracting in unsigned arithmetic makes one comparison enough: k = 0 wraps to 0xFFFFFFFF and
  // fails, as negative keys do.
  if (static_cast<uint32_t>(k) - 1u < static_cast<uint32_t>(t->sizearray)) return &t->array[k - 1];
  return GetNumberKey(t, static_cast<double>(k));
}

const qzVmValue* VmTableGetString(qzVmTable* t, const qzVmString* key) {
  // Strings are matched by address, so equal texts have to be the same object to find each other's
  // entries.
  for (qzVmNode* n = HashPow2(t, key->hash); n; n = n->next)
    if (n->key.tag == kVmTagString && n->key.gc == key) return &n->value;
  return &kVmNilObject;
}

const qzVmValue* VmTableGet(qzVmTable* t, const qzVmValue* key) {
  switch (key->tag) {
    case kVmTagString: return VmTableGetString(t, VmStr(key));
    case kVmTagNumber: {
      int32_t k = qzDoubleToInt32(key->n);
      // 3.0 survives the round trip and can use the array; 2.5 does not and is looked up by its
      // node.
      if (static_cast<double>(k) == key->n) return VmTableGetInt(t, k);
      return GetAny(t, key);
    }
    case kVmTagNil: return GetNumberKey(t, 0.0);
    default: return GetAny(t, key);
  }
}

qzVmValue* VmTableSet(qzVmState* L, qzVmTable* t, const qzVmValue* key) {
  const qzVmValue* p = VmTableGet(t, key);
  // The caller may store an event handler through the returned slot, even an existing one, so the
  // cached absences are dropped here.
  t->flags = 0;
  if (p != &kVmNilObject) return const_cast<qzVmValue*>(p);
  if (key->tag == kVmTagNil) {
    // A nil key is stored under 0, matching the read in VmTableGet.
    qzVmValue zero;
    VmSetNumber(&zero, 0.0);
    return NewKey(L, t, &zero);
  }
  if (key->tag == kVmTagNumber && key->n != key->n) VmRaiseError(L, kErrTableIndexIsNaN);
  return NewKey(L, t, key);
}

// Leaves flags alone: they cache lookups by string name, which a number key cannot change.
qzVmValue* VmTableSetInt(qzVmState* L, qzVmTable* t, int32_t k) {
  const qzVmValue* p = VmTableGetInt(t, k);
  if (p != &kVmNilObject) return const_cast<qzVmValue*>(p);
  qzVmValue key;
  VmSetNumber(&key, static_cast<double>(k));
  return NewKey(L, t, &key);
}

qzVmValue* VmTableSetString(qzVmState* L, qzVmTable* t, qzVmString* key) {
  qzVmValue k;
  VmSetString(&k, key);
  return VmTableSet(L, t, &k);
}

// Replaces the key in keySlot[0] with the one that follows it and writes its value to keySlot[1];
// a nil key starts the walk, and 0 is returned at the end. With 4 array slots, key 4 resumes at
// node 0 and the key in node 2 resumes at i = 7, which is node 3.
int VmTableNext(qzVmState* L, qzVmTable* t, qzVmValue* keySlot) {
  int64_t i;
  const qzVmValue* key = keySlot;
  if (key->tag == kVmTagNil) {
    i = 0;
  } else {
    int32_t k = key->tag == kVmTagNumber ? qzDoubleToInt32(key->n) : 0;
    if (key->tag == kVmTagNumber && static_cast<double>(k) == key->n && k >= 1 && k <= kVmMaxArrayKey &&
        k <= t->sizearray) {
      i = k;
    } else {
      const qzVmValue* v = VmTableGet(t, key);
      // An entry set to nil during the walk still has its node and is found here; a key dropped by
      // a rehash is not.
      if (v == &kVmNilObject) VmRaiseError(L, kErrInvalidKeyForNext);
      // the slot is a node's value: its position follows the array slots
      auto* n = reinterpret_cast<const qzVmNode*>(reinterpret_cast<const char*>(v) - offsetof(qzVmNode, value));
      i = t->sizearray + (n - t->node) + 1;
    }
  }
  for (; i < t->sizearray; ++i) {
    if (t->array[i].tag != kVmTagNil) {
      VmSetNumber(keySlot, static_cast<double>(i + 1));
      keySlot[1] = t->array[i];
      return 1;
    }
  }
  int64_t nodes = VmTableNodeCount(t);
  for (i -= t->sizearray; i < nodes; ++i) {
    if (t->node[i].value.tag != kVmTagNil) {
      keySlot[0] = t->node[i].key;
      keySlot[1] = t->node[i].value;
      return 1;
    }
  }
  return 0;
}

// Returns nullptr for an absent handler. The first failed lookup of events 0 to 7 sets a bit that
// answers later calls without touching the nodes; higher events are looked up each time.
const qzVmValue* VmGetMetaFast(qzVmTable* mt, int event, qzVmString* name) {
  if (event < 8 && (mt->flags & (1u << event))) return nullptr;
  const qzVmValue* v = VmTableGetString(mt, name);
  if (v->tag == kVmTagNil) {
    if (event < 8) mt->flags = static_cast<uint8_t>(mt->flags | (1u << event));
    return nullptr;
  }
  return v;
}
