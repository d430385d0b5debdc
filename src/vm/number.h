// Number conversions shared by the whole system: text to number, the "%.14g"
// form and the one saturating double to int32 conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Hexadecimal ("$FF", "0xff") or decimal text, surrounded only by white
// space. Returns 1 and stores the number, or 0 and stores nothing.
int VmStringToNumber(std::string_view text, double* out);

// "%.14g" in the C locale; NaN is "nan", infinities "inf" / "-inf".
// Writes at most 31 characters plus a NUL and returns the length.
inline constexpr size_t kVmNumberBufferSize = 32;
size_t VmFormatNumber(double x, char* out);

// Truncates toward zero; NaN and values outside the int32 range give INT32_MIN.
inline int32_t qzDoubleToInt32(double x) {
  if (x >= -2147483648.0 && x < 2147483648.0) return static_cast<int32_t>(x);
  return INT32_MIN;
}
// Clamps to 0 .. 4294967295, then truncates (NaN gives 0).
inline uint32_t qzDoubleToUInt32Clamped(double x) {
  if (!(x > 0)) return 0;
  if (x >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(x);
}
