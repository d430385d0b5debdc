#include "graphics/geometry.h"

#include <cmath>

#include "base/number.h"

namespace {

// Degrees to radians, as every turn of the system converts them.
constexpr double kRadiansPerDegree = 0.017453292519943295;

int32_t ToInt32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

bool RectsOverlap(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  if (y2 < Y1 || y1 > Y2 || x2 < X1) return false;
  return x1 <= X2;
}

void ScaleRect(int32_t x, int32_t y, int32_t width, int32_t height, double factorX, double factorY, int32_t* xOut,
               int32_t* yOut, int32_t* widthOut, int32_t* heightOut) {
  // The last pixel in double precision: x + width - 1 may pass the int32 range.
  const auto scaled = [](double v, double f) { return qzDoubleToInt32Clamped(std::nearbyint(v * f)); };
  const int32_t nx = scaled(x, factorX), ny = scaled(y, factorY);
  const int32_t lastX = scaled(static_cast<double>(x) + width - 1, factorX);
  const int32_t lastY = scaled(static_cast<double>(y) + height - 1, factorY);
  if (xOut) *xOut = nx;
  if (yOut) *yOut = ny;
  if (widthOut) *widthOut = ToInt32(int64_t{lastX} - nx + 1);
  if (heightOut) *heightOut = ToInt32(int64_t{lastY} - ny + 1);
}

void ComputeTransformMatrix(std::span<double, 4> m, int32_t targetWidth, int32_t targetHeight, int32_t width,
                            int32_t height, double scaleX, double scaleY, int32_t rotate) {
  const int32_t tw = targetWidth != 0 ? targetWidth : width;
  const int32_t th = targetHeight != 0 ? targetHeight : height;
  double sx = scaleX, sy = scaleY;
  // The ratio of the sizes, not their integer quotient; an object without pixels has no size to scale from, so it
  // keeps its factors rather than dividing by zero.
  if ((tw != width || th != height) && width != 0 && height != 0) {
    sx = static_cast<double>(tw) / width;
    sy = static_cast<double>(th) / height;
  }
  m[0] = sx;
  m[1] = 0;
  m[2] = 0;
  m[3] = sy;
  // A whole turn is no turn; computing it would leave rounding noise off the diagonal of a plain scale.
  const int32_t r = rotate % 360;
  if (r == 0) return;
  const double a = static_cast<double>(360 - r) * kRadiansPerDegree;
  const double c = std::cos(a), s = std::sin(a);
  const double m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3];
  m[0] = m0 * c - m1 * s;
  m[1] = m0 * s + m1 * c;
  m[2] = m2 * c - m3 * s;
  m[3] = m2 * s + m3 * c;
}

void UpdateLayerMatrix(qzLayerTransform* t, int32_t width, int32_t height) {
  if (!t) return;
  double m[4] = {t->transform[0], t->transform[1], t->transform[2], t->transform[3]};
  if (!t->transformGiven)
    ComputeTransformMatrix(m, t->width, t->height, width, height, t->scalex, t->scaley, t->rotate);
  t->m0 = m[0];
  t->m1 = m[1];
  t->m2 = m[2];
  t->m3 = m[3];
}
