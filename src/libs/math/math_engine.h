// The math library's work on doubles and on 32-, 16- and 8-bit views of numbers, and its two random generators.
// Nothing here knows the VM stack.
#pragma once

#include <cstdint>

namespace qzmath {

// Widths of the integer views: the system library's type constants.
inline constexpr int kType32 = 1;  // INTEGER, LONG
inline constexpr int kType16 = 6;  // SHORT, WORD
inline constexpr int kType8 = 7;   // BYTE
inline bool IsIntegerType(int type) { return type == kType32 || type == kType16 || type == kType8; }

// Nearest integer with ties to even, as a signed 32-bit value (INT32_MIN outside that range and for NaN).
int32_t Round(double x);

// Shift counts are taken modulo 32.
uint32_t ShiftRight(uint32_t a, int32_t n);
uint32_t ShiftLeft(uint32_t a, int32_t n);
int32_t ShiftRightSigned(uint32_t a, int32_t n);

// Rotations in the width of a type (1, 6 or 7); the count is reduced to its low 8 bits first. For 16 and 8 bits
// the two halves are formed with counts n and width - n, each taken modulo 32, and the result kept to the width.
uint32_t RotateRight(uint32_t a, int32_t n, int type);
uint32_t RotateLeft(uint32_t a, int32_t n, int type);
// The pattern read in the width of the type, signed or not.
double Cast(uint32_t a, bool isSigned, int type);

// low > x: x - low + high; x >= high: x - high + low; else x.
double Wrap(double x, double low, double high);
// low when x < low, else the smaller of high and x (high for NaN).
double Limit(double x, double low, double high);
// -1, 1, or 0 (also for NaN).
double Sign(double x);
double Log(double x);  // common (base-10) logarithm
double Ld(double x);   // base-2 logarithm as log10(x) / log10(2)
double Degrees(double radians);
double Radians(double degrees);

// The generators: drand48 and the C library's rand. One seed sets both.
void SeedRandom(long seed);
double RandomFraction();         // drand48: 0 <= r < 1
int32_t RandomBelow(int32_t n);  // n > 0: the product of n and RandomFraction(), truncated

}  // namespace qzmath
