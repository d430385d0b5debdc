/*
 * Does the arithmetic behind the math commands as plain functions on doubles and 32-bit patterns.
 * The shifts and rotations first reduce their counts so that no C++ shift reaches 32, which would
 * be undefined. The only state is that of the C library's generators, so SeedRandom should run
 * before the random draws.
 */
#include "libs/math/math_engine.h"

#include <cmath>
#include <cstdlib>

#include "vm/number.h"

namespace qzmath {

namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;

// A negative count wraps as well: 33 becomes 1, and -1 becomes 31.
uint32_t Count32(int32_t n) { return static_cast<uint32_t>(n) & 31u; }
uint32_t WidthMask(int type) { return type == kType16 ? 0xFFFFu : type == kType8 ? 0xFFu : 0xFFFFFFFFu; }
uint32_t Width(int type) { return type == kType16 ? 16u : type == kType8 ? 8u : 32u; }

uint32_t Rotate(uint32_t a, int32_t count, int type, bool right) {
  const uint32_t n = static_cast<uint32_t>(count) & 0xFFu;
  if (type == kType32) {
    const uint32_t k = n & 31u;
    // Without this return a count of 0 would shift by 32 in the other half.
    if (k == 0) return a;
    return right ? (a >> k) | (a << (32u - k)) : (a << k) | (a >> (32u - k));
  }
  const uint32_t v = a & WidthMask(type);
  const uint32_t first = n & 31u;
  const uint32_t second = (Width(type) - n) & 31u;
  // 0x1234 rotated right by 4 in 16 bits: 0x0123 from the right shift, 0x4000 left of the shift by
  // 12 after masking, together 0x4123.
  const uint32_t r = right ? (v >> first) | (v << second) : (v << first) | (v >> second);
  return r & WidthMask(type);
}

}  // namespace

// In the default rounding mode 2.5 gives 2 and 3.5 gives 4.
int32_t Round(double x) { return qzDoubleToInt32(std::nearbyint(x)); }

uint32_t ShiftRight(uint32_t a, int32_t n) { return a >> Count32(n); }
uint32_t ShiftLeft(uint32_t a, int32_t n) { return a << Count32(n); }
// The signed shift copies the sign bit downwards: 0x80000000 by 4 gives 0xF8000000 as a negative
// number.
int32_t ShiftRightSigned(uint32_t a, int32_t n) { return static_cast<int32_t>(a) >> Count32(n); }

uint32_t RotateRight(uint32_t a, int32_t n, int type) { return Rotate(a, n, type, true); }
uint32_t RotateLeft(uint32_t a, int32_t n, int type) { return Rotate(a, n, type, false); }

double Cast(uint32_t a, bool isSigned, int type) {
  if (type == kType16) return isSigned ? static_cast<int16_t>(a & 0xFFFFu) : static_cast<double>(a & 0xFFFFu);
  if (type == kType8) return isSigned ? static_cast<int8_t>(a & 0xFFu) : static_cast<double>(a & 0xFFu);
  return isSigned ? static_cast<int32_t>(a) : static_cast<double>(a);
}

// One step, not a modulo: between 0 and 360, 370 gives 10 and -10 gives 350, but 725 gives 365.
double Wrap(double x, double low, double high) {
  if (low > x) return x - low + high;
  if (x >= high) return x - high + low;
  return x;
}

double Limit(double x, double low, double high) {
  if (x < low) return low;
  return x < high ? x : high;
}

double Sign(double x) { return x < 0 ? -1 : x > 0 ? 1 : 0; }
double Log(double x) { return std::log10(x); }
double Ld(double x) { return std::log10(x) / std::log10(2.0); }
double Degrees(double radians) { return radians / kRadiansPerDegree; }
double Radians(double degrees) { return degrees * kRadiansPerDegree; }

void SeedRandom(long seed) {
  srand48(seed);
  std::srand(static_cast<unsigned>(seed));
}

double RandomFraction() { return drand48(); }

// The fraction stays below 1, so n = 6 yields 0 to 5; 0.99 gives 5.94 and then 5.
int32_t RandomBelow(int32_t n) { return qzDoubleToInt32(static_cast<double>(n) * drand48()); }

}  // namespace qzmath
