// Text to number, the "%.14g" form and the saturating conversion.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "vm/number.h"

namespace {

// Checks the conversions between text, doubles and 32-bit integers, mostly with tables of inputs
// and exact results. VmStringToNumber reports success by its return value and stores a number only
// then; VmFormatNumber fills the caller's buffer and returns the text's length. Two tests reach
// outside the process: one switches to a locale with a decimal comma, the other compares thousands
// of formatted values with python3's output.
struct ToNumberCase {
  const char* text;
  bool ok;
  double value;
};

TEST(VmStringToNumber, Grammar) {
  const ToNumberCase cases[] = {
      {"$FF", true, 255},
      {"0x10", true, 16},
      {"$ff", true, 255},
      {"$", false, 0},
      {"0x", false, 0},  // too short for hex: decimal "0" followed by "x"
      {"0xg", false, 0},
      {" 12 ", true, 12},
      {"\t12\r\n", true, 12},
      {"12a", false, 0},
      {"", false, 0},
      {"   ", false, 0},
      {"$FFFFFFFFF", true, 4294967295.0},  // saturates
      {"$-1", true, 4294967295.0},         // two's complement modulo 2^32
      {"$-2", true, 4294967294.0},
      {"$ +1F", true, 31},
      {"$0x1F", true, 31},  // a further prefix is accepted
      {"0x0x1F", true, 31},
      {"$1F  ", true, 31},
      {"$1F z", false, 0},
      {"0X10", false, 0},  // upper-case X is not a hex prefix, and not a decimal number either
      {"inf", false, 0},
      {"nan", false, 0},
      {"-inf", false, 0},
      {"1.5", true, 1.5},
      {"-.5", true, -0.5},
      {"5.", true, 5},
      {".", false, 0},
      {"+3", true, 3},
      {"1e3", true, 1000},
      {"1E-2", true, 0.01},
      {"1e", false, 0},  // exponent without digits is not consumed; "e" remains
      {"1e+", false, 0},
      {"1e400", true, std::numeric_limits<double>::infinity()},
      {"-1e400", true, -std::numeric_limits<double>::infinity()},
      {"1e-400", true, 0},
  };
  for (const auto& c : cases) {
    // A value that no case produces, so any store made on a failed conversion is noticed.
    double out = -12345;
    int ok = VmStringToNumber(c.text, &out);
    EXPECT_EQ(ok != 0, c.ok) << '"' << c.text << '"';
    if (c.ok) EXPECT_EQ(out, c.value) << '"' << c.text << '"';
    else EXPECT_EQ(out, -12345) << "stored on failure: " << c.text;
  }
}

TEST(VmStringToNumber, BytesAfterAnEmbeddedNulFail) {
  double out;
  // The explicit length of 3 keeps the NUL in the view. A parser that stopped there would see "12"
  // and succeed.
  EXPECT_EQ(VmStringToNumber(std::string_view("12\0", 3), &out), 0);
}

// A locale with a decimal comma: an installed one, or one compiled into a
// temporary folder. Returns false when neither works.
bool UseDecimalCommaLocale(std::string* folder) {
  for (const char* n : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
    if (std::setlocale(LC_NUMERIC, n)) return true;
  // A writable array, because mkdtemp replaces the six X characters in place.
  char tmpl[] = "/tmp/qz-locale-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  *folder = tmpl;
  std::string cmd = "localedef -i de_DE -f UTF-8 '" + *folder + "/de_DE.UTF-8' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  // Must be set before setlocale, which then looks for the compiled locale in this folder.
  setenv("LOCPATH", folder->c_str(), 1);
  return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
}

TEST(VmStringToNumber, IgnoresTheProcessLocale) {
  std::string folder;
  bool ok = UseDecimalCommaLocale(&folder);
  double out = 0, big = 0;
  int dot = 0, comma = 0, huge = 0;
  char buf[kVmNumberBufferSize] = "";
  // Results are only gathered here and checked further down, so that the locale, the environment
  // and the folder are put back before a skip can leave the test.
  if (ok) {
    // With a decimal comma in force strtod stops at the point and returns 1, which proves that the
    // switch took effect.
    EXPECT_EQ(std::strtod("1.5", nullptr), 1.0);  // the locale is in force
    dot = VmStringToNumber("1.5", &out);
    comma = VmStringToNumber("1,5", &out);
    huge = VmStringToNumber("1.5e400", &big);
    VmFormatNumber(0.25, buf);
  }
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  if (!folder.empty()) std::system(("rm -rf '" + folder + "'").c_str());
  if (!ok) GTEST_SKIP() << "no locale with a decimal comma available";
  EXPECT_EQ(dot, 1);
  EXPECT_EQ(comma, 0);
  // The failed "1,5" was given the same variable, so 1.5 also shows that it stored nothing.
  EXPECT_EQ(out, 1.5);
  EXPECT_EQ(huge, 1);
  EXPECT_EQ(big, std::numeric_limits<double>::infinity());
  EXPECT_STREQ(buf, "0.25");
}

// The exponent picks the form: 1e14 has exponent 14, not below the 14 digits, and is written as
// 1e+14, while 2147483648 stays plain. At the small end 0.0001 stays plain and 0.00001 becomes
// 1e-05. Negative zero keeps its sign, NaN loses it.
TEST(VmFormatNumber, FourteenSignificantDigits) {
  const struct {
    double x;
    const char* text;
  } cases[] = {
      {100, "100"},
      {1.0 / 3, "0.33333333333333"},
      {1e15, "1e+15"},
      {1e14, "1e+14"},
      {123456789012345.0, "1.2345678901234e+14"},
      {0.00001, "1e-05"},
      {0.0001, "0.0001"},
      {-0.0, "-0"},
      {2147483648.0, "2147483648"},
      {std::nan(""), "nan"},
      {-std::nan(""), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {-1.5, "-1.5"},
      {1.7976931348623157e308, "1.7976931348623e+308"},
      {5e-324, "4.9406564584125e-324"},
  };
  for (const auto& c : cases) {
    char buf[kVmNumberBufferSize];
    size_t n = VmFormatNumber(c.x, buf);
    EXPECT_STREQ(buf, c.text);
    // The returned length leaves out the terminator: "100" gives 3.
    EXPECT_EQ(n, std::string(c.text).size());
  }
}

// The fraction is dropped before the range counts, so 2147483647.9 still gives 2147483647. From
// 2147483648 on, and for NaN and positive infinity, the result is INT32_MIN, even when the input
// is positive.
TEST(DoubleToInt32, SaturatesAndTruncates) {
  const struct {
    double x;
    int32_t v;
  } cases[] = {
      {0, 0},
      {-0.0, 0},
      {1.9, 1},
      {-1.9, -1},
      {2147483647.0, 2147483647},
      {2147483647.9, 2147483647},
      {2147483648.0, INT32_MIN},
      {-2147483648.0, INT32_MIN},
      {-2147483648.9, INT32_MIN},
      {1e300, INT32_MIN},
      {-1e300, INT32_MIN},
      {std::nan(""), INT32_MIN},
      {std::numeric_limits<double>::infinity(), INT32_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(qzDoubleToInt32(c.x), c.v) << c.x;
}

TEST(DoubleToUInt32, ClampsThenTruncates) {
  EXPECT_EQ(qzDoubleToUInt32Clamped(-1), 0u);
  EXPECT_EQ(qzDoubleToUInt32Clamped(std::nan("")), 0u);
  // One above the largest value is clamped to 4294967295; wrapping modulo 2^32 would give 0.
  EXPECT_EQ(qzDoubleToUInt32Clamped(4294967296.0), 4294967295u);
  EXPECT_EQ(qzDoubleToUInt32Clamped(4294967294.7), 4294967294u);
  EXPECT_EQ(qzDoubleToUInt32Clamped(3.99), 3u);
}

}  // namespace

namespace {

// python3's "%" formatting follows C's printf in the C locale, and writes NaN
// as "nan" and infinities as "inf" / "-inf" just as we must.
TEST(VmFormatNumber, MatchesPythonOnRandomDoubles) {
  // Prints 4101 lines: 1500 + 500 + 2000 random values, 41 powers of ten and 60 powers of one
  // half. Each line has the bits in hex before the text, so the double is rebuilt exactly and not
  // through a decimal parser.
  const char* script =
      "import random, struct\n"
      "r = random.Random(11)\n"
      "vals = [r.uniform(-1e6, 1e6) for _ in range(1500)]\n"
      "vals += [r.randint(-2**53, 2**53) * 1.0 for _ in range(500)]\n"
      "vals += [struct.unpack('<d', struct.pack('<Q', r.getrandbits(64)))[0] for _ in range(2000)]\n"
      "vals += [10.0 ** e for e in range(-20, 21)] + [0.5 ** e for e in range(60)]\n"
      "for v in vals:\n"
      "    print('%016x %s' % (struct.unpack('<Q', struct.pack('<d', v))[0], '%.14g' % v))\n";
  // The shell expands the variable inside double quotes and does not parse its contents again, so
  // the quotes and percent signs in the script need no escaping.
  std::string cmd = "python3 -c \"$QZ_PY\"";
  setenv("QZ_PY", script, 1);
  // The deleter closes the pipe even when a failed assertion leaves the test early.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  char line[256];
  int checked = 0;
  while (fgets(line, sizeof line, pipe.get())) {
    char text[128];
    unsigned long long bits;
    ASSERT_EQ(std::sscanf(line, "%llx %127s", &bits, text), 2) << line;
    double x;
    uint64_t b = bits;
    std::memcpy(&x, &b, sizeof x);
    char buf[kVmNumberBufferSize];
    VmFormatNumber(x, buf);
    ASSERT_STREQ(buf, text) << "bits " << std::hex << bits;
    ++checked;
  }
  // popen succeeds as soon as the shell starts, so a missing python3 would show up here, as too
  // few lines.
  EXPECT_GT(checked, 4000);
}

}  // namespace
