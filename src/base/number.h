// The one saturating conversion from double to the integer types: NaN and values out of range are defined, never
// undefined behaviour.
#pragma once

#include <cstdint>

// Truncates toward zero; NaN and values outside the int32 range give INT32_MIN.
inline int32_t qzDoubleToInt32(double x) {
  if (x >= -2147483648.0 && x < 2147483648.0) return static_cast<int32_t>(x);
  return INT32_MIN;
}
// Truncates toward zero, clamping to INT32_MIN .. INT32_MAX (NaN gives 0):
// for counts and positions, where a huge value means "all of it".
inline int32_t qzDoubleToInt32Clamped(double x) {
  if (x >= -2147483648.0 && x < 2147483648.0) return static_cast<int32_t>(x);
  if (x > 0) return INT32_MAX;
  if (x < 0) return INT32_MIN;
  return 0;
}
// Clamps to 0 .. 4294967295, then truncates (NaN gives 0).
inline uint32_t qzDoubleToUInt32Clamped(double x) {
  if (!(x > 0)) return 0;
  if (x >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(x);
}
// A colour or other 32-bit unsigned argument: truncated to int64 (saturating beyond +-2^63, NaN 0), then its low
// 32 bits, so that -1 is 0xFFFFFFFF and 2^32 + 5 is 5.
inline uint32_t qzDoubleToColor(double x) {
  if (!(x == x)) return 0;
  if (x >= 9223372036854775808.0) return static_cast<uint32_t>(INT64_MAX);
  if (x < -9223372036854775808.0) return static_cast<uint32_t>(INT64_MIN);
  return static_cast<uint32_t>(static_cast<int64_t>(x));
}
