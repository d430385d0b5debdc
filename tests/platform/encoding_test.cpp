/*
 * Checks the text conversion between the program and the system. Outward, a string that is already
 * valid UTF-8 passes unchanged and other bytes are widened as Latin-1; inward, UTF-8 is narrowed
 * to Latin-1 unless a character has no such form or the result would itself read as UTF-8. The
 * tests run from a table of both directions through round trips to the single helpers and the
 * variant that fills a caller's buffer.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/qzos.h"

namespace {

struct Case {
  const char* name;
  std::string in;
  std::string toSystem;    // outward, to the file system and console
  std::string fromSystem;  // inward, from the system
};

TEST(Encoding, BoundaryRulesTable) {
  const Case cases[] = {
      {"ascii", "abc/d.txt", "abc/d.txt", "abc/d.txt"},
      {"empty", "", "", ""},
      {"latin1 e-acute", "\xE9t\xE9", "\xC3\xA9t\xC3\xA9", "\xE9t\xE9"},
      {"utf8 e-acute", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xE9t\xE9"},
      {"cyrillic stays utf8", "\xD0\x9F\xD1\x80\xD0\xB8", "\xD0\x9F\xD1\x80\xD0\xB8", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"latin1 nbsp and y-umlaut", "\xA0\xFF", "\xC2\xA0\xC3\xBF", "\xA0\xFF"},
      {"overlong is latin1", "\xC0\xAF", "\xC3\x80\xC2\xAF", "\xC0\xAF"},
      {"surrogate is latin1", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80", "\xED\xA0\x80"},
      {"truncated sequence", "a\xC3", "a\xC3\x83", "a\xC3"},
      // Its Latin-1 form would read as UTF-8 on the way out and name another file: kept as the system gave it.
      {"ambiguous stays utf8", "\xC3\x83\xC2\xA9", "\xC3\x83\xC2\xA9", "\xC3\x83\xC2\xA9"},
      {"emoji", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80", "\xF4\x90\x80\x80"},
  };
  // Both directions start from the same input, so a row is not a round trip. In the overlong row
  // C0 AF is not valid UTF-8: outward each byte is widened by itself, to C3 80 and C2 AF, and
  // inward both bytes stay.
  for (const auto& c : cases) {
    EXPECT_EQ(qzosToSystemText(c.in), c.toSystem) << c.name;
    EXPECT_EQ(qzosFromSystemText(c.in), c.fromSystem) << c.name;
  }
}

TEST(Encoding, EverySystemNameRoundTripsAndEntryConversionIsIdempotent) {
  const std::string names[] = {
      "plain",     "\xC3\xA9t\xC3\xA9",          "\xD0\x9F\xD1\x80\xD0\xB8", "\xC3\x83\xC2\xA9",
      "\xC2\xA0x", "mixed \xC3\xA9 \xE2\x82\xAC"};
  for (const auto& utf8 : names) {
    std::string inside = qzosFromSystemText(utf8);
    EXPECT_EQ(qzosToSystemText(inside), utf8);
    // C2 A0 x, for instance, has become A0 x, which is not valid UTF-8, so a second pass leaves it
    // alone.
    EXPECT_EQ(qzosFromSystemText(inside), inside);
  }
}

TEST(Encoding, AllLatin1CharactersRoundTrip) {
  std::string all;
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  std::string utf8 = qzosLatin1ToUtf8(all);
  EXPECT_TRUE(qzosIsValidUtf8(utf8));
  EXPECT_EQ(qzosUtf8ToLatin1(utf8), all);
  EXPECT_EQ(qzosFromSystemText(utf8), all);
}

TEST(Encoding, Utf8ToLatin1ReplacesWhatHasNoForm) {
  EXPECT_EQ(qzosUtf8ToLatin1("a\xE2\x82\xAC"
                             "b"),
            "a?b");
  EXPECT_EQ(qzosUtf8ToLatin1("\xE2\x82\xAC", '_'), "_");
  EXPECT_EQ(qzosUtf8ToLatin1("\xFF"), "\xFF");
}

TEST(Encoding, ValidityAndMultibyteFlag) {
  // Starts true, so the ASCII call has to clear it.
  bool multi = true;
  EXPECT_TRUE(qzosIsValidUtf8("abc", &multi));
  EXPECT_FALSE(multi);
  EXPECT_TRUE(qzosIsValidUtf8("\xC3\xA9", &multi));
  EXPECT_TRUE(multi);
  EXPECT_FALSE(qzosIsValidUtf8("\xE9", &multi));
  EXPECT_FALSE(qzosIsValidUtf8("\xE0\x80\x80"));  // overlong
  EXPECT_TRUE(qzosIsValidUtf8(std::string_view("a\0b", 3)));
}

TEST(Encoding, FromSystemIntoBufferRefusesWhatDoesNotFit) {
  char buf[4];
  EXPECT_TRUE(
      qzosFromSystemText("\xC3\xA9"
                         "ab",
                         buf));  // 3 Latin-1 bytes fit
  EXPECT_STREQ(buf,
               "\xE9"
               "ab");
  // Needs 5 bytes with the terminator: refused, and the buffer is emptied instead of holding a cut
  // name.
  EXPECT_FALSE(qzosFromSystemText("abcd", buf));
  EXPECT_STREQ(buf, "");
  EXPECT_FALSE(qzosFromSystemText(std::string_view("a\0b", 3), buf));
  EXPECT_FALSE(qzosFromSystemText("a", std::span<char>()));
}

}  // namespace
