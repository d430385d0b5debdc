// ASCII letter case: names, option words and file names compare without regard to case, whatever the locale.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

constexpr bool IsAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool IsAsciiLetter(char c) { return IsAsciiUpper(c) || IsAsciiLower(c); }
constexpr char AsciiUpper(char c) { return IsAsciiLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char AsciiLower(char c) { return IsAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether two texts are equal with ASCII letters compared without regard to case.
constexpr bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}
inline bool EqualNoCase(const char* a, const char* b) { return EqualNoCase(std::string_view(a), std::string_view(b)); }

// Copies src (null = empty) into a field of `size` bytes, cut to fit, always terminated.
inline void CopyTextCut(char* dst, std::size_t size, const char* src) {
  if (size == 0) return;
  if (src == nullptr) src = "";
  std::size_t n = std::strlen(src);
  if (n > size - 1) n = size - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}
