/*
 * Cuts, searches, rebuilds and formats byte strings, keeping no state between calls. Signed counts
 * go through Clip first, so the cutting code works only with lengths that fit the string. Find,
 * Count and Replace share one search loop, FindFrom, and differ in what they do with each hit.
 * Functions returning a view point into the caller's bytes, which must outlive the result; the
 * others build their own string.
 */
#include "libs/string/string_engine.h"

#include <algorithm>
#include <cstring>

#include "base/ascii.h"
#include "runtime/utility.h"
#include "vm/number.h"

namespace qzstr {

namespace {

// Negative counts must become 0 before the cast, or -1 would turn into a huge size_t and select
// everything. With length 5, n = -1 gives 0 and n = 9 gives 5.
size_t Clip(int32_t n, size_t length) {
  if (n <= 0) return 0;
  return std::min(static_cast<size_t>(n), length);
}

// Does no bounds check: at + sub.size() must not exceed s.size(), which FindFrom ensures through
// `last`.
bool MatchesAt(std::string_view s, size_t at, std::string_view sub, bool caseSensitive) {
  if (caseSensitive) return std::memcmp(s.data() + at, sub.data(), sub.size()) == 0;
  for (size_t k = 0; k < sub.size(); ++k)
    if (AsciiLower(s[at + k]) != AsciiLower(sub[k])) return false;
  return true;
}

// The first match at or after `from`, or npos. The first byte is found with memchr (both cases when blind).
size_t FindFrom(std::string_view s, std::string_view sub, bool caseSensitive, size_t from) {
  // The length test must precede the subtraction below, which would wrap. Refusing an empty sub
  // also keeps Count and Replace from looping forever, since they advance by its length.
  if (sub.empty() || sub.size() > s.size()) return std::string_view::npos;
  const size_t last = s.size() - sub.size();  // the last candidate first character
  const char first = sub[0];
  // For a byte without case, such as a digit, other equals first and the second memchr is skipped.
  const char other = caseSensitive ? first : (AsciiLower(first) == first ? AsciiUpper(first) : AsciiLower(first));
  size_t i = from;
  while (i <= last) {
    const char* base = s.data() + i;
    const size_t span = last - i + 1;
    const char* a = static_cast<const char*>(std::memchr(base, first, span));
    if (other != first) {
      // Scans only the bytes before the first hit, so any hit here is the nearer one. For "ab" in
      // "xAba", 'a' is not among the three candidates, and 'A' is found at 1.
      const char* b = static_cast<const char*>(std::memchr(base, other, a ? static_cast<size_t>(a - base) : span));
      if (b) a = b;
    }
    if (!a) return std::string_view::npos;
    i = static_cast<size_t>(a - s.data());
    if (MatchesAt(s, i, sub, caseSensitive)) return i;
    ++i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string ToLower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AsciiLower(c);
  return r;
}

std::string ToUpper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AsciiUpper(c);
  return r;
}

std::string_view Left(std::string_view s, int32_t n) { return s.substr(0, Clip(n, s.size())); }

std::string_view Right(std::string_view s, int32_t n) { return s.substr(s.size() - Clip(n, s.size())); }

// Clips len against what remains after p, so pos + len is never added and cannot overflow.
// Mid("abcdef", 4, 10) has 2 bytes left and gives "ef".
std::string_view Mid(std::string_view s, int32_t pos, int32_t len) {
  const size_t p = Clip(pos, s.size());
  if (len <= 0 || p >= s.size()) return {};
  return s.substr(p, Clip(len, s.size() - p));
}

std::string_view Unleft(std::string_view s, int32_t n) { return s.substr(0, s.size() - Clip(n, s.size())); }

std::string_view Unright(std::string_view s, int32_t n) { return s.substr(Clip(n, s.size())); }

std::string Unmid(std::string_view s, int32_t pos, int32_t len) {
  const size_t p = Clip(pos, s.size());
  // With "abcdef", pos 1 and len 2, p is 1 and end is 3, leaving "adef".
  const size_t end = p + Clip(len, s.size() - p);
  std::string r(s.substr(0, p));
  r.append(s.substr(end));
  return r;
}

std::string Insert(std::string_view s, std::string_view ins, int32_t pos, bool overwrite) {
  const size_t p = Clip(pos, s.size());
  std::string r(s.substr(0, p));
  r.append(ins);
  // Overwriting skips as many old bytes as were inserted: "XY" at 2 in "abcdef" gives "abXYef",
  // otherwise "abXYcdef". Near the end, overwriting can still lengthen the string.
  const size_t rest = overwrite ? p + ins.size() : p;
  if (rest < s.size()) r.append(s.substr(rest));
  return r;
}

int64_t Find(std::string_view s, std::string_view sub, bool caseSensitive, int32_t start) {
  if (start < 0 || static_cast<size_t>(start) >= s.size()) return -1;
  const size_t at = FindFrom(s, sub, caseSensitive, static_cast<size_t>(start));
  return at == std::string_view::npos ? -1 : static_cast<int64_t>(at);
}

int64_t Count(std::string_view s, std::string_view sub, bool caseSensitive, int32_t start) {
  if (start < 0 || static_cast<size_t>(start) >= s.size()) return 0;
  int64_t n = 0;
  size_t at = static_cast<size_t>(start);
  while ((at = FindFrom(s, sub, caseSensitive, at)) != std::string_view::npos) {
    ++n;
    // Steps over the whole match, so "aa" in "aaaa" counts 2, not 3.
    at += sub.size();
  }
  return n;
}

std::string Replace(std::string_view s, std::string_view old, std::string_view with, bool caseSensitive,
                    int32_t start) {
  const size_t from = Clip(start, s.size());
  std::string r(s.substr(0, from));
  // Everything before `done` is already in r. The search runs over s, so inserted text is never
  // searched again. Replacing "ab" by "x" in "abab" from 1 copies "a", then "b" and "x", giving
  // "abx".
  size_t done = from;
  if (from < s.size()) {
    size_t at = from;
    while ((at = FindFrom(s, old, caseSensitive, at)) != std::string_view::npos) {
      r.append(s.substr(done, at - done));
      r.append(with);
      at += old.size();
      done = at;
    }
  }
  r.append(s.substr(done));
  return r;
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> pieces;
  size_t begin = 0;
  for (;;) {
    const void* hit = std::memchr(s.data() + begin, static_cast<unsigned char>(sep), s.size() - begin);
    if (!hit) break;
    const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - s.data());
    pieces.push_back(s.substr(begin, at - begin));
    // May equal s.size() after a trailing separator; the next memchr then scans zero bytes and an
    // empty last piece follows, so "a,b," gives three pieces.
    begin = at + 1;
  }
  pieces.push_back(s.substr(begin));
  return pieces;
}

std::string_view Trim(std::string_view s, char c, bool atEnd) {
  if (atEnd) {
    size_t n = s.size();
    while (n > 0 && s[n - 1] == c) --n;
    return s.substr(0, n);
  }
  size_t i = 0;
  while (i < s.size() && s[i] == c) ++i;
  return s.substr(i);
}

std::string Hex(uint32_t bits) {
  static const char kDigits[] = "0123456789ABCDEF";
  char buf[9];
  int i = 8;
  // Digits fill the buffer from the right, and the body runs at least once so that 0 gives "$0".
  do {
    buf[--i] = kDigits[bits & 15u];
    bits >>= 4;
  } while (bits != 0);
  std::string r("$");
  r.append(buf + i, static_cast<size_t>(8 - i));
  return r;
}

// digits must be 1 to 32 to keep the shift in range. Binary(5, 8) gives "00000101".
std::string Binary(uint32_t bits, int digits) {
  std::string r(static_cast<size_t>(digits), '0');
  for (int k = 0; k < digits; ++k)
    if (bits & (1u << (digits - 1 - k))) r[static_cast<size_t>(k)] = '1';
  return r;
}

std::string PadNumber(int32_t n, int32_t width) {
  std::string digits = std::to_string(n);
  // The width is a minimum: 7 at width 3 becomes "007", while 1234 stays whole.
  if (width > 0 && digits.size() < static_cast<size_t>(width))
    digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
  return digits;
}

std::string CutDecimals(double n, int32_t d) {
  char buf[kVmNumberBufferSize];
  const std::string_view text(buf, VmFormatNumber(n, buf));
  const size_t point = text.find('.');
  // Without a point there is nothing to cut, and no zeros are added: 5 stays "5" for any d.
  if (point == std::string_view::npos) return std::string(text);
  // Without an exponent, find gives npos and min turns it into the text's end, so the final append
  // adds nothing.
  const size_t expAt = std::min(text.find('e'), text.size());
  const size_t fraction = expAt - point - 1;
  size_t keep;  // characters of the mantissa kept
  if (d == 0) keep = point;
  else if (d < 0) keep = point + 1;
  else if (fraction <= static_cast<size_t>(d)) return std::string(text);
  else keep = point + 1 + static_cast<size_t>(d);
  // For 3.14159 and d = 2, point is 1 and keep is 4, giving "3.14"; 1.2345e+20 becomes "1.23e+20".
  std::string r(text.substr(0, keep));
  r.append(text.substr(expAt));
  return r;
}

double ReadValue(std::string_view s, std::size_t* used) {
  int error = 0;
  size_t n = 0;
  const double v = ParseNumberLiteral(s, &n, &error);
  if (error != 0) {
    *used = 0;
    return 0;
  }
  *used = n;
  return v;
}

double ToNumberInBase(std::string_view s, int base) {
  uint32_t v = 0;
  const size_t end = VmParseUInt32(s, base, &v);
  if (end == 0) return 0;
  // Any non-blank byte after the digits voids the whole number: in base 8, "17 " gives 15 but
  // "17x" gives 0.
  for (size_t i = end; i < s.size(); ++i) {
    const char c = s[i];
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')) return 0;
  }
  return static_cast<double>(v);
}

std::string AddressText(std::string_view prefix, const void* address) {
  static const char kDigits[] = "0123456789abcdef";
  auto bits = reinterpret_cast<uintptr_t>(address);
  // Two digits per address byte and no terminator, so the append below passes an explicit length.
  char buf[2 * sizeof(uintptr_t)];
  size_t i = sizeof(buf);
  do {
    buf[--i] = kDigits[bits & 15u];
    bits >>= 4;
  } while (bits != 0);
  std::string r(prefix);
  r.append(": 0x");
  r.append(buf + i, sizeof(buf) - i);
  return r;
}

}  // namespace qzstr
