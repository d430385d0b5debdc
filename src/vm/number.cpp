// Text to number and number to text, independent of the process locale.
#include "vm/number.h"

#include <locale.h>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// 99 is above the largest base, 36, so a caller's "d >= base" test also stops at characters that
// are not digits.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

size_t ParseHex(std::string_view s, uint32_t* out) { return VmParseUInt32(s, 16, out); }

// Decimal grammar: blanks, optional sign, digits with an optional fraction
// (at least one digit in all), optional exponent. Returns the characters
// consumed, 0 when the text does not start with a number.
size_t ParseDecimal(std::string_view s, double* out) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  size_t numStart = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  }
  // Rejects blanks, a lone sign and a lone "." before num[0] is read below.
  if (digits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    // An exponent counts only with a digit after it: "5e+" consumes one character and leaves "e+"
    // to the caller.
    if (j < s.size() && IsDigit(s[j])) {
      while (j < s.size() && IsDigit(s[j])) ++j;
      i = j;
    }
  }
  std::string_view num = s.substr(numStart, i - numStart);
  bool neg = false;
  // std::from_chars does not accept a leading "+", so the sign is taken off and applied at the
  // end, which also keeps "-0" negative.
  if (num[0] == '+' || num[0] == '-') {
    neg = num[0] == '-';
    num.remove_prefix(1);
  }
  double v = 0;
  auto res = std::from_chars(num.data(), num.data() + num.size(), v, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range || res.ptr != num.data() + num.size()) {
    // Overflow or underflow: let the C library round it, in the C locale.
    std::string copy(num);
    // Created once and kept for the life of the process. "1e400" comes out as infinity.
    static locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    v = strtod_l(copy.c_str(), nullptr, cLocale);
  }
  *out = neg ? -v : v;
  return i;
}

}  // namespace

size_t VmParseUInt32(std::string_view s, int base, uint32_t* out) {
  if (base < 2 || base > 36) return 0;
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  // The prefix is skipped only when a hex digit follows; "0xg" reads as the single digit 0 and
  // consumes one character.
  if (base == 16 && i + 2 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') &&
      DigitValue(s[i + 2]) < 16)
    i += 2;
  const size_t start = i;
  uint64_t v = 0;
  bool overflow = false;
  for (; i < s.size(); ++i) {
    const int d = DigitValue(s[i]);
    if (d >= base) break;
    // After an overflow v stays put but digits are still consumed, so the returned length covers
    // the whole number. Below that point v fits easily in 64 bits.
    if (!overflow) {
      v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
      if (v > 0xFFFFFFFFull) overflow = true;
    }
  }
  if (i == start) return 0;
  uint32_t r = overflow ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
  // "-1" gives 4294967295; an overflowed value stays saturated whatever its sign.
  if (neg && !overflow) r = static_cast<uint32_t>(0u - r);
  *out = r;
  return i;
}

int VmStringToNumber(std::string_view text, double* out) {
  double result;
  size_t end;
  // For "0xff " skip is 2 and n is 2, so end is 4 and the remaining blank is accepted. Hex values
  // beyond 32 bits saturate.
  if ((text.size() >= 3 && text[0] == '0' && text[1] == 'x') || (!text.empty() && text[0] == '$')) {
    size_t skip = text[0] == '$' ? 1 : 2;
    uint32_t u;
    size_t n = ParseHex(text.substr(skip), &u);
    if (n == 0) return 0;
    result = static_cast<double>(u);
    end = skip + n;
  } else {
    end = ParseDecimal(text, &result);
    if (end == 0) return 0;
  }
  // Anything but blanks after the number rejects the whole text, so "12ab" fails.
  for (size_t i = end; i < text.size(); ++i)
    if (!IsBlank(text[i])) return 0;
  *out = result;
  return 1;
}

// out must have room for kVmNumberBufferSize characters. The sign of a NaN is dropped.
size_t VmFormatNumber(double x, char* out) {
  const char* special = nullptr;
  if (std::isnan(x)) special = "nan";
  else if (std::isinf(x)) special = x > 0 ? "inf" : "-inf";
  if (special) {
    size_t n = std::strlen(special);
    std::memcpy(out, special, n + 1);
    return n;
  }
  // One byte is held back for the NUL. With 14 significant digits the longest results, such as
  // -1.2345678901234e-300, take 21 characters, so the conversion cannot run out of room.
  auto res = std::to_chars(out, out + kVmNumberBufferSize - 1, x, std::chars_format::general, 14);
  *res.ptr = '\0';
  return static_cast<size_t>(res.ptr - out);
}
