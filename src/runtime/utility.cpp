/*
 * Turns the text of a number into a double and finds where the file and directory parts of a path
 * begin and end. ParseNumberLiteral chooses the notation from the leading characters, lets
 * ReadDigits or ReadDecimal consume the digits, and applies the sign at the end. The path
 * functions do their work on string views; the pointer overloads convert the result into a
 * position in the caller's own buffer, so nothing is copied.
 */
#include "runtime/utility.h"

#include <locale.h>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/error_codes.h"

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Larger than any base in use, so a character that is no digit ends the loop in ReadDigits.
  return 99;
}

// Reads digits of `base` from text[pos..] into a value saturating at 32 bits; returns the digit count.
std::size_t ReadDigits(std::string_view text, std::size_t& pos, unsigned base, std::uint32_t& value) {
  std::uint64_t v = 0;
  std::size_t count = 0;
  while (pos < text.size()) {
    int d = DigitValue(text[pos]);
    if (d >= static_cast<int>(base)) break;
    v = v * base + static_cast<unsigned>(d);
    // Holding v at 2^32 keeps the next multiplication far from 64-bit overflow. "1FFFFFFFF" in
    // base 16 thus yields 0xFFFFFFFF with all nine digits consumed.
    if (v > 0xFFFFFFFFu) v = 0x100000000u;  // saturated; keeps consuming digits
    ++pos;
    ++count;
  }
  value = v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
  return count;
}

// Decimal notation of strtod in the C locale, from text[pos] (a digit). Returns the characters consumed.
std::size_t ReadDecimal(std::string_view text, std::size_t pos, double& value) {
  const char* first = text.data() + pos;
  const char* last = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone on overflow and underflow; strtod gives HUGE_VAL or the nearest
    // tiny value. Re-read the exact span in the C locale.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    std::string span(first, ptr);
    value = strtod_l(span.c_str(), nullptr, cLocale);
  } else if (ec != std::errc()) {
    value = 0;
    return 0;
  }
  return static_cast<std::size_t>(ptr - first);
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

double ParseNumberLiteral(std::string_view text, std::size_t* used, int* error) {
  std::size_t pos = 0;
  bool negative = false;
  int err = 0;
  double value = 0;
  if (pos < text.size() && text[pos] == '-') {
    negative = true;
    ++pos;
  }
  std::uint32_t bits = 0;
  if (pos < text.size() && text[pos] == '$') {
    ++pos;
    if (pos < text.size() && text[pos] == '-') {
      // Sets the flag rather than flipping it, so "-$-5" is -5.
      negative = true;
      ++pos;
    }
    if (ReadDigits(text, pos, 16, bits) == 0) err = kErrGeneralSyntax;
    value = bits;
  } else if (pos < text.size() && text[pos] == '%') {
    ++pos;
    // Unlike "$" and "0x", a "%" without digits is accepted as 0.
    ReadDigits(text, pos, 2, bits);
    value = bits;
  } else if (pos + 1 < text.size() && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
    // This branch must precede the decimal one, which would read "0x10" as 0 and stop at the x.
    pos += 2;
    if (ReadDigits(text, pos, 16, bits) == 0) err = kErrGeneralSyntax;
    value = bits;
  } else if (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    pos += ReadDecimal(text, pos, value);
  } else {
    err = kErrValueExpected;
    // Takes back a leading minus, so *used is 0 when no number starts here.
    pos = 0;
  }
  if (err != 0) value = 0;
  else if (negative) value = -value;
  if (used) *used = pos;
  if (error) *error = err;
  return value;
}

std::string_view FindFilePart(std::string_view path) {
  // A single character is returned whole, even a separator.
  if (path.size() < 2) return path;
  if (IsSeparator(path.back())) return path.substr(path.size());
  // The last character was checked above, so the scan starts one before it. A colon counts only
  // when no separator is found: "Vol:a.txt" gives "a.txt".
  for (std::size_t i = path.size() - 1; i-- > 0;) {
    if (IsSeparator(path[i])) return path.substr(i + 1);
  }
  std::size_t colon = path.find(':');
  if (colon != std::string_view::npos) return path.substr(colon + 1);
  return path;
}

const char* FindFilePart(const char* path) {
  std::string_view p(path);
  // The file part is always a suffix, so its offset is the difference in length: for "dir/a.txt",
  // 9 - 5 = 4.
  return path + (p.size() - FindFilePart(p).size());
}

char* FindFilePart(char* path) { return path + (FindFilePart(static_cast<const char*>(path)) - path); }

std::size_t FindPathPartEnd(std::string_view path) {
  std::size_t start = 0;
  if (path.starts_with("./")) {
    start = 2;
  } else if (path.starts_with("../")) {
    start = 3;
  } else {
    while (start < path.size() && path[start] == '/') ++start;
  }
  // Without a later separator the end stays just behind the leading prefix: "/a" gives 1 and "a"
  // gives 0, while "dir/sub/a.txt" gives 7, the index of the last separator.
  std::size_t end = start;
  for (std::size_t i = start; i < path.size(); ++i) {
    if (IsSeparator(path[i])) end = i;
  }
  return end;
}

char* FindPathPartEnd(char* path) { return path + FindPathPartEnd(std::string_view(path)); }
