// Interned strings: one object per distinct byte sequence.
#include <cstring>

#include "vm/object.h"

// Strings are hashed, looked up among those already interned and created only when absent, so
// equal contents share one address. VmNewString and VmFindString search through FindInBucket, and
// the table doubles as it fills. The hash runs from the end and skips bytes in long strings: 31
// bytes are all read, while 100 bytes give a step of 4 and 25 reads.
uint32_t VmStringHash(const char* s, size_t len) {
  uint32_t n = static_cast<uint32_t>(len);
  uint32_t h = n;
  uint32_t step = (n >> 5) + 1;
  for (uint32_t i = n; i >= step; i -= step) h = h ^ ((h << 5) + (h >> 2) + static_cast<unsigned char>(s[i - 1]));
  return h;
}

namespace {

// The mask picks a bucket only if the size is a power of two, which starting at 32 and doubling
// keeps. The size must not be 0.
qzVmString* FindInBucket(const qzVmStringTable& tb, const char* s, size_t len, uint32_t h) {
  for (qzVmString* p = tb.hash[h & static_cast<uint32_t>(tb.size - 1)]; p; p = static_cast<qzVmString*>(p->next))
    if (p->len == len && std::memcmp(p->data(), s, len) == 0) return p;
  return nullptr;
}

}  // namespace

void VmResizeStringTable(qzVmState* L, int32_t newSize) {
  qzVmStringTable& tb = L->global->strt;
  // Allocated before the old table is touched, so a failure leaves that table intact.
  auto** newHash = VmNewArray<qzVmString*>(L, static_cast<size_t>(newSize));
  for (int32_t i = 0; i < newSize; ++i) newHash[i] = nullptr;
  for (int32_t i = 0; i < tb.size; ++i) {
    qzVmString* p = tb.hash[i];
    while (p) {
      auto* next = static_cast<qzVmString*>(p->next);
      // The stored hash is reused: 37 sits in bucket 5 of 32 and moves to bucket 37 of 64.
      uint32_t h = p->hash & static_cast<uint32_t>(newSize - 1);
      p->next = newHash[h];
      newHash[h] = p;
      p = next;
    }
  }
  if (tb.hash) VmFreeArray(L, tb.hash, static_cast<size_t>(tb.size));
  tb.hash = newHash;
  tb.size = newSize;
}

qzVmString* VmNewString(qzVmState* L, const char* s, size_t len) {
  qzVmStringTable& tb = L->global->strt;
  if (tb.size == 0) VmResizeStringTable(L, 32);
  // VmRealloc raises kErrOutOfMemory for a size that large.
  if (len > 0xFFFFFFFFu - sizeof(qzVmString) - 1) VmRealloc(L, nullptr, 0, static_cast<size_t>(-1));
  uint32_t h = VmStringHash(s, len);
  if (qzVmString* p = FindInBucket(tb, s, len, h)) return p;
  auto* ts = static_cast<qzVmString*>(VmRealloc(L, nullptr, 0, sizeof(qzVmString) + len + 1));
  ts->tag = kVmTagString;
  ts->marks = 0;
  ts->reserved = 0;
  ts->hash = h;
  ts->len = static_cast<uint32_t>(len);
  if (len) std::memcpy(ts->data(), s, len);
  ts->data()[len] = '\0';
  qzVmString** bucket = &tb.hash[h & static_cast<uint32_t>(tb.size - 1)];
  ts->next = *bucket;
  *bucket = ts;
  tb.nuse++;
  // Runs after linking, so the new string is moved along with the others; the 33rd string takes
  // the table from 32 to 64. The bound keeps the doubled size within int32_t.
  if (tb.nuse > static_cast<uint32_t>(tb.size) && tb.size < 1073741823) VmResizeStringTable(L, tb.size * 2);
  return ts;
}

const qzVmString* VmFindString(const qzVmState* L, std::string_view s) {
  const qzVmStringTable& tb = L->global->strt;
  if (tb.size == 0) return nullptr;
  return FindInBucket(tb, s.data(), s.size(), VmStringHash(s.data(), s.size()));
}
