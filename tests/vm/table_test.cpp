// Tables: layout, look-up rules, traversal order and the rehash sizes,
// checked against an independent Python model of the hash and insertion.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "vm/gc.h"
#include "vm_fixture.h"

namespace {

using TableTest = VmTest;

// VmTableSet hands back the value slot for the key, adding the key if it is new. The number goes
// into that slot at once, before another insertion can grow the table.
void SetNum(qzVmState* L, qzVmTable* t, const qzVmValue& key, double v) { VmSetNumber(VmTableSet(L, t, &key), v); }

// Collects the pairs in the order VmTableNext gives them. Each call reads the previous key from
// kv[0] and overwrites kv with the next pair, so starting with a nil key means starting from the
// beginning. The pairs are copies in a C++ vector, which keeps nothing alive for the collector, so
// the table must stay on the VM stack.
std::vector<std::pair<qzVmValue, qzVmValue>> Traverse(qzVmState* L, qzVmTable* t) {
  std::vector<std::pair<qzVmValue, qzVmValue>> out;
  qzVmValue kv[2];
  VmSetNil(&kv[0]);
  while (VmTableNext(L, t, kv)) out.emplace_back(kv[0], kv[1]);
  return out;
}

// With keys added in order, the array grows at keys 1, 2, 3, 5 and 9, the first ones beyond sizes
// 0, 1, 2, 4 and 8. Key 10 still fits in 16.
TEST_F(TableTest, KeysOneToTenEndInAnArrayOfSixteen) {
  qzVmTable* t = VmNewTableObject(L, 0, 0);
  Push(Tab(t));
  std::vector<int32_t> sizes;
  for (int k = 1; k <= 10; ++k) {
    SetNum(L, t, Num(k), k * 10);
    if (sizes.empty() || sizes.back() != t->sizearray) sizes.push_back(t->sizearray);
  }
  EXPECT_EQ(sizes, (std::vector<int32_t>{1, 2, 4, 8, 16}));
  EXPECT_EQ(t->lsizenode, 0);
  // A size logarithm of 0 could also describe one real node, so the pointer is compared with the
  // machine's shared dummy node to show that the hash part is empty.
  EXPECT_EQ(t->node, &L->global->dummynode);
  for (int k = 1; k <= 10; ++k) EXPECT_EQ(VmTableGetInt(t, k)->n, k * 10);
}

// Covering key 1000 with the array would leave almost all of it empty. The array stays at 2 for
// keys 1 and 2, and the sparse key gets a hash part of two nodes.
TEST_F(TableTest, SparseKeyGoesToTheHashPart) {
  qzVmTable* t = VmNewTableObject(L, 0, 0);
  Push(Tab(t));
  SetNum(L, t, Num(1), 1);
  SetNum(L, t, Num(2), 2);
  SetNum(L, t, Num(1000), 3);
  EXPECT_EQ(t->sizearray, 2);
  EXPECT_EQ(VmTableNodeCount(t), 2);
  qzVmValue k = Num(1000);
  const qzVmValue* v = VmTableGet(t, &k);
  // The address must lie within the two nodes, which shows that the value came from the hash part
  // and not from an array slot.
  EXPECT_GE(v, &t->node[0].value);
  EXPECT_LE(v, &t->node[1].value);
  EXPECT_EQ(v->n, 3);
}

TEST_F(TableTest, NilKeyStandsForZero) {
  qzVmTable* t = VmNewTableObject(L, 0, 0);
  Push(Tab(t));
  qzVmValue nil = Nil();
  // Written under nil, then read back under 0, nil and -0.0: all three must reach the same entry.
  SetNum(L, t, nil, 5);
  qzVmValue zero = Num(0);
  EXPECT_EQ(VmTableGet(t, &zero)->n, 5);
  EXPECT_EQ(VmTableGet(t, &nil)->n, 5);
  qzVmValue negZero = Num(-0.0);
  EXPECT_EQ(VmTableGet(t, &negZero)->n, 5);
}

TEST_F(TableTest, NanKeyIsRefusedForWritingAndAbsentForReading) {
  qzVmTable* t = VmNewTableObject(L, 0, 2);
  Push(Tab(t));
  qzVmValue nan = Num(std::nan(""));
  EXPECT_EQ(Guarded([&] { VmTableSet(L, t, &nan); }), kErrTableIndexIsNaN);
  // The address of the shared nil object is expected, not just a nil value, so the look-up is
  // shown to have found no slot.
  EXPECT_EQ(VmTableGet(t, &nan), &kVmNilObject);
}

// The string goes in first, yet the numbers 1 and 2 must come out before it. Continuing from a key
// the table does not hold must raise an error, because there is no position to go on from.
TEST_F(TableTest, TraversalYieldsArrayThenNodesAndRefusesUnknownKeys) {
  qzVmTable* t = VmNewTableObject(L, 0, 0);
  Push(Tab(t));
  EXPECT_TRUE(Traverse(L, t).empty());
  SetNum(L, t, Str("x"), 1);
  SetNum(L, t, Num(1), 2);
  SetNum(L, t, Num(2), 3);
  auto items = Traverse(L, t);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].first.n, 1);
  EXPECT_EQ(items[1].first.n, 2);
  EXPECT_EQ(items[2].first.tag, kVmTagString);
  qzVmValue kv[2] = {Str("absent"), Nil()};
  EXPECT_EQ(Guarded([&] { VmTableNext(L, t, kv); }), kErrInvalidKeyForNext);
}

TEST_F(TableTest, AssigningNilDuringTraversalKeepsItValid) {
  qzVmTable* t = VmNewTableObject(L, 0, 0);
  Push(Tab(t));
  for (int i = 0; i < 20; ++i) SetNum(L, t, Str("k" + std::to_string(i)), i);
  qzVmValue kv[2];
  VmSetNil(&kv[0]);
  int seen = 0;
  while (VmTableNext(L, t, kv)) {
    // The key exists already, so VmTableSet returns its slot without inserting, and nothing is
    // moved. The key stays findable for the next VmTableNext call. Adding a new key here could
    // rehash the table and change the order under the loop.
    VmSetNil(VmTableSet(L, t, &kv[0]));
    ++seen;
  }
  EXPECT_EQ(seen, 20);
  EXPECT_TRUE(Traverse(L, t).empty());
}

// Each bit in flags records that an event's field is known to be absent. A new table starts with
// all bits set, a write clears them, and a failed look-up sets its own bit again: 255, then 0,
// then 1 for kVmEvIndex.
TEST_F(TableTest, FlagsStartAllSetAndAnyWriteClearsThem) {
  qzVmTable* t = VmNewTableObject(L, 0, 0);
  Push(Tab(t));
  EXPECT_EQ(t->flags, 255);
  EXPECT_EQ(VmGetMetaFast(t, kVmEvIndex, L->global->tmname[kVmEvIndex]), nullptr);
  SetNum(L, t, Str("other"), 1);
  EXPECT_EQ(t->flags, 0);
  EXPECT_EQ(VmGetMetaFast(t, kVmEvIndex, L->global->tmname[kVmEvIndex]), nullptr);
  EXPECT_EQ(t->flags, 1);  // the absence is now cached
  // This write has to clear the bit cached just above, or the next look-up would still report the
  // field as absent.
  SetNum(L, t, Str("__index"), 1);
  EXPECT_NE(VmGetMetaFast(t, kVmEvIndex, L->global->tmname[kVmEvIndex]), nullptr);
}

// The hash size is passed as a logarithm, so 25 asks for 2^25 nodes, while the array size is a
// plain count. Guarded returns 0 when nothing is raised, so a table that did get created fails the
// test.
TEST_F(TableTest, CreationLimits) {
  EXPECT_EQ(Guarded([&] { VmNewTableObject(L, 0, 25); }), kErrTableOverflow);
  EXPECT_EQ(Guarded([&] { VmNewTableObject(L, (1 << 24) + 1, 0); }), kErrTableOverflow);
  EXPECT_EQ(Guarded([&] { VmNewTableObject(L, -1, 0); }), kErrTableOverflow);
}

TEST_F(TableTest, IntegerLikeKeysMatchByValue) {
  qzVmTable* t = VmNewTableObject(L, 0, 0);
  Push(Tab(t));
  struct Case {
    // 16777217 is 2^24 + 1, which a float would round to 16777216. 2147483648 is one above the
    // int32 maximum and -2147483648 is the minimum; 1e300 fits no integer type. Each key is stored
    // as its own value, so two keys that were confused show up as a wrong number.
    double key;
  } cases[] = {{16777217}, {2147483648.0}, {-2147483648.0}, {1e300}, {0.5}, {-3}};
  for (auto c : cases) SetNum(L, t, Num(c.key), c.key);
  for (auto c : cases) {
    qzVmValue k = Num(c.key);
    EXPECT_EQ(VmTableGet(t, &k)->n, c.key) << c.key;
  }
}

// ---- against the Python model

uint64_t ParseHex64(const std::string& s) { return std::stoull(s, nullptr, 16); }
// Copies the bits unchanged, so the sign of -0.0 survives: 3ff0000000000000 becomes 1.0.
double BitsToDouble(uint64_t b) {
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}
// Two hex digits make one byte, so "6162" becomes "ab". The empty string is written as "-", since
// an empty word would be lost when the line is split at blanks.
std::string HexToBytes(const std::string& s) {
  if (s == "-") return {};
  std::string out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

struct ModelReader {
  qzVmState* L;
  // String keys are interned, so the same bytes on a "set" line and a later "key" line give the
  // same object.
  qzVmValue Key(const std::string& kind, const std::string& text) {
    qzVmValue v;
    if (kind == "n") VmSetNumber(&v, BitsToDouble(ParseHex64(text)));
    else VmSetString(&v, VmNewString(L, HexToBytes(text)));
    return v;
  }
  qzVmValue Value(const std::string& text) {
    qzVmValue v;
    if (text == "nil") VmSetNil(&v);
    else VmSetNumber(&v, BitsToDouble(ParseHex64(text)));
    return v;
  }
};

// Text for failure messages. 17 digits tell any two different doubles apart; strings show their
// full length but at most 20 bytes.
std::string Describe(const qzVmValue& v) {
  char buf[64];
  if (v.tag == kVmTagNumber) std::snprintf(buf, sizeof buf, "n:%.17g", v.n);
  else if (v.tag == kVmTagString) std::snprintf(buf, sizeof buf, "s:%u:%.20s", VmStr(&v)->len, VmStr(&v)->data());
  else std::snprintf(buf, sizeof buf, "tag%d", v.tag);
  return buf;
}

TEST_F(TableTest, RandomInsertionsMatchTheModel) {
  std::string cmd = std::string("python3 ") + QZ_SOURCE_DIR + "/tests/vm/table_model.py --cases 300 --seed 7";
  // pclose is the deleter because a failed ASSERT leaves the function early, and the pipe must be
  // closed then too.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0) text.append(buf, n);
  ASSERT_FALSE(text.empty());
  std::istringstream in(text);
  std::string line;
  ModelReader rd{L};
  qzVmTable* t = nullptr;
  int cases = 0;
  std::vector<std::pair<qzVmValue, qzVmValue>> order;
  size_t next = 0;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string word;
    ls >> word;
    if (word == "case") {
      int narray, lsize;
      ls >> narray >> lsize;
      // Drops the previous case's table from the stack, so that it can be collected and the stack
      // does not grow with each case.
      L->top = L->base;
      t = VmNewTableObject(L, narray, lsize);
      Push(Tab(t));
      ++cases;
    } else if (word == "set") {
      std::string kind, key, value;
      ls >> kind >> key >> value;
      qzVmValue k = rd.Key(kind, key);
      qzVmValue v = rd.Value(value);
      *VmTableSet(L, t, &k) = v;
    } else if (word == "expect") {
      int32_t sizearray, lsize;
      size_t count;
      ls >> sizearray >> lsize >> count;
      ASSERT_EQ(t->sizearray, sizearray) << "case " << cases;
      ASSERT_EQ(t->lsizenode, lsize) << "case " << cases;
      // Takes one snapshot of the traversal; the "key" lines that follow are matched against it
      // one by one through next.
      order = Traverse(L, t);
      ASSERT_EQ(order.size(), count) << "case " << cases;
      next = 0;
    } else if (word == "key") {
      std::string kind, key, value;
      ls >> kind >> key >> value;
      qzVmValue k = rd.Key(kind, key);
      qzVmValue v = rd.Value(value);
      ASSERT_LT(next, order.size());
      const auto& got = order[next++];
      ASSERT_TRUE(VmRawEqualValues(&got.first, &k) ||
                  (k.tag == kVmTagNumber && got.first.tag == kVmTagNumber &&
                   std::signbit(k.n) == std::signbit(got.first.n) && k.n == got.first.n))
          << "case " << cases << " position " << next << ": got " << Describe(got.first) << " want " << Describe(k);
      ASSERT_TRUE(VmRawEqualValues(&got.second, &v)) << "case " << cases;
    }
  }
  // Catches a model run that stopped early, whose shorter output would otherwise pass.
  EXPECT_EQ(cases, 300);
}

}  // namespace
