// The string engine's searching against a plain reference scan on random text over a small alphabet, so that
// matches overlap, touch the ends and differ only in case.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "libs/string/string_engine.h"

namespace {

// Checks the string engine's Find, Count and Replace on 4000 random inputs against a slow
// reference that compares character by character. Matches collects the positions that At confirms,
// and the test derives all three expected answers from that one list. Fold changes only A to Z, so
// the bytes \xE1 and \xC1 stay different even when case is ignored.
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool At(const std::string& s, size_t i, const std::string& sub, bool cs) {
  for (size_t k = 0; k < sub.size(); ++k)
    if (cs ? s[i + k] != sub[k] : Fold(s[i + k]) != Fold(sub[k])) return false;
  return true;
}

// Non-overlapping matches from start, left to right.
std::vector<size_t> Matches(const std::string& s, const std::string& sub, bool cs, size_t start) {
  std::vector<size_t> out;
  // An empty pattern, or a start at or past the end, has no matches: the test then expects -1, 0
  // and an unchanged text.
  if (sub.empty() || start >= s.size()) return out;
  for (size_t i = start; i + sub.size() <= s.size();) {
    if (At(s, i, sub, cs)) {
      out.push_back(i);
      // Skips the whole match, so "aa" in "aaa" counts once, at 0.
      i += sub.size();
    } else {
      ++i;
    }
  }
  return out;
}

TEST(StringEngine, SearchingAgreesWithAPlainScan) {
  std::mt19937 g(5);
  const char alphabet[] = "aAbB\xE1\xC1";
  auto text = [&](size_t maxLen) {
    std::string s(g() % (maxLen + 1), ' ');
    for (char& c : s) c = alphabet[g() % 6];
    return s;
  };
  for (int round = 0; round < 4000; ++round) {
    const std::string s = text(24), sub = text(3), with = text(2);
    const bool cs = g() % 2;
    const int32_t start = static_cast<int32_t>(g() % 28);
    const std::vector<size_t> m = Matches(s, sub, cs, static_cast<size_t>(start));
    SCOPED_TRACE(s + " / " + sub);
    EXPECT_EQ(qzstr::Find(s, sub, cs, start), m.empty() ? -1 : static_cast<int64_t>(m[0]));
    EXPECT_EQ(qzstr::Count(s, sub, cs, start), static_cast<int64_t>(m.size()));
    std::string want = s.substr(0, std::min<size_t>(static_cast<size_t>(start), s.size()));
    size_t done = want.size();
    for (size_t at : m) {
      want += s.substr(done, at - done) + with;
      done = at + sub.size();
    }
    want += s.substr(done);
    EXPECT_EQ(qzstr::Replace(s, sub, with, cs, start), want);
  }
}

}  // namespace
