// Interned strings: the hash, identity, chains and string-table growth.
#include <cstring>
#include <string>

#include "vm_fixture.h"

namespace {

using StringsTest = VmTest;

// The hash written out by hand for small inputs: h = len, then for the
// sampled bytes from the last backwards h ^= (h << 5) + (h >> 2) + byte.
TEST(VmStringHash, KnownValues) {
  EXPECT_EQ(VmStringHash("", 0), 0u);
  // "a": h = 1; h ^= (32 + 0 + 97) = 1 ^ 129 = 128
  EXPECT_EQ(VmStringHash("a", 1), 128u);
  // "ab": h = 2; i = 2: h ^= 64 + 0 + 98 = 2 ^ 162 = 160; i = 1: h ^= 5120 + 40 + 97 = 160 ^ 5257
  EXPECT_EQ(VmStringHash("ab", 2), 160u ^ 5257u);
}

TEST(VmStringHash, SamplesAtMostThirtyTwoBytes) {
  // 64 bytes: step 3, sampled positions 64, 61, ..., 7, 4 (1-based; 1 is below
  // the step). Changing an unsampled byte keeps the hash.
  std::string s(64, 'q');
  uint32_t h = VmStringHash(s.data(), s.size());
  s[1] = 'z';  // position 2: not sampled
  EXPECT_EQ(VmStringHash(s.data(), s.size()), h);
  s[0] = 'z';  // position 1: not sampled either
  EXPECT_EQ(VmStringHash(s.data(), s.size()), h);
  s[3] = 'z';  // position 4: sampled
  EXPECT_NE(VmStringHash(s.data(), s.size()), h);
  // up to 31 bytes every byte counts
  std::string t(31, 'q');
  uint32_t ht = VmStringHash(t.data(), t.size());
  t[15] = 'r';
  EXPECT_NE(VmStringHash(t.data(), t.size()), ht);
}

TEST_F(StringsTest, InterningYieldsOneObjectPerByteSequence) {
  qzVmString* a = VmNewString(L, "hello");
  qzVmString* b = VmNewString(L, std::string("hel") + "lo");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, VmNewString(L, "hellO"));
  qzVmString* z = VmNewString(L, std::string_view("a\0b", 3));
  EXPECT_EQ(z->len, 3u);
  EXPECT_EQ(std::memcmp(z->data(), "a\0b", 4), 0);  // with the terminator
  EXPECT_NE(z, VmNewString(L, std::string_view("a\0c", 3)));
  EXPECT_EQ(z->reserved, 0);
}

TEST_F(StringsTest, EqualHashesShareAChain) {
  // 64-byte strings that differ only in an unsampled byte have equal hashes.
  std::string s1(64, 'q'), s2(64, 'q');
  s2[1] = 'z';
  ASSERT_EQ(VmStringHash(s1.data(), 64), VmStringHash(s2.data(), 64));
  qzVmString* a = VmNewString(L, s1);
  qzVmString* b = VmNewString(L, s2);
  EXPECT_NE(a, b);
  EXPECT_EQ(VmNewString(L, s1), a);
  EXPECT_EQ(VmNewString(L, s2), b);
}

TEST_F(StringsTest, TableDoublesWhenCountExceedsBuckets) {
  qzVmStringTable& tb = L->global->strt;
  ASSERT_EQ(tb.size, 32);
  int i = 0;
  while (tb.nuse < 32) VmNewString(L, "fill" + std::to_string(i++));
  EXPECT_EQ(tb.size, 32);
  VmNewString(L, "the 33rd");
  EXPECT_EQ(tb.size, 64);
  // every string is still found after the rebuild
  for (int j = 0; j < i; ++j) {
    std::string s = "fill" + std::to_string(j);
    qzVmString* p = VmNewString(L, s);
    EXPECT_EQ(p->view(), s);
  }
  EXPECT_EQ(tb.nuse, 33u + 0u);
}

TEST_F(StringsTest, CollectionShrinksOnlyLargeTables) {
  qzVmStringTable& tb = L->global->strt;
  for (int i = 0; i < 300; ++i) VmNewString(L, "garbage" + std::to_string(i));
  EXPECT_EQ(tb.size, 512);
  VmCollectGarbage(L);  // nothing refers to them
  EXPECT_LT(tb.nuse, 64u);
  EXPECT_EQ(tb.size, 256);  // one halving per collection
  for (int n = 0; n < 5; ++n) VmCollectGarbage(L);
  EXPECT_EQ(tb.size, 64);  // never below 64 by shrinking
  EXPECT_NE(VmNewString(L, "__index"), nullptr);
  EXPECT_EQ(VmNewString(L, "__index"), L->global->tmname[kVmEvIndex]);  // fixed names survive
}

}  // namespace
