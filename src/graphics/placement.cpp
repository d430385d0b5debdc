#include "graphics/placement.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/error_codes.h"
#include "base/number.h"
#include "graphics/clip_region.h"
#include "graphics/display.h"

namespace {

// Floors a position or size that should be whole, forgiving the noise of the sines and cosines that made it.
int32_t FloorWhole(double v) { return qzDoubleToInt32Clamped(std::floor(v + 1e-9)); }

// The whole part, plus one when the fraction, as a float, is at least a half.
int32_t RoundAspect(double v) {
  const double whole = std::trunc(v);
  const int32_t n = qzDoubleToInt32Clamped(whole);
  if (static_cast<float>(v - whole) >= 0.5f && n < INT32_MAX) return n + 1;
  return n;
}

}  // namespace

void GetRotatedBoundingBox(int32_t x, int32_t y, int32_t w, int32_t h, double anchorX, double anchorY,
                           std::span<const double, 4> m, int32_t* xOut, int32_t* yOut, int32_t* widthOut,
                           int32_t* heightOut) {
  const double ax = w * anchorX, ay = h * anchorY;
  const double cx[4] = {0, w - 1.0, w - 1.0, 0}, cy[4] = {0, 0, h - 1.0, h - 1.0};
  // The extremes start from the first corner: the box of an object far out on the plane is still its own.
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
  for (int i = 0; i < 4; ++i) {
    const double dx = cx[i] - ax, dy = cy[i] - ay;
    const double X = m[0] * dx + m[2] * dy + ax, Y = m[1] * dx + m[3] * dy + ay;
    if (i == 0 || X < minX) minX = X;
    if (i == 0 || X > maxX) maxX = X;
    if (i == 0 || Y < minY) minY = Y;
    if (i == 0 || Y > maxY) maxY = Y;
  }
  if (xOut) *xOut = FloorWhole(x + minX);
  if (yOut) *yOut = FloorWhole(y + minY);
  if (widthOut) *widthOut = FloorWhole(maxX - minX + 1.0);
  if (heightOut) *heightOut = FloorWhole(maxY - minY + 1.0);
}

int ResolveKeepAspectSize(int32_t naturalWidth, int32_t naturalHeight, int32_t* width, int32_t* height) {
  if (*width < 1 || *height < 1) return kErrWidthHeightMustBePositive;
  const bool keepWidth = *width == KEEPASPRAT, keepHeight = *height == KEEPASPRAT;
  if (keepWidth && keepHeight) return kErrWrongUsage;
  if (!keepWidth && !keepHeight) return 0;
  // The ratio of a natural size without pixels is no number.
  if (naturalWidth < 1 || naturalHeight < 1) return kErrWidthHeightMustBePositive;
  const double ratio = static_cast<double>(naturalWidth) / naturalHeight;
  if (keepWidth) *width = RoundAspect(*height * ratio);
  else *height = RoundAspect(*width / ratio);
  return 0;
}

namespace {

bool Near(int32_t v, int32_t constant, int32_t* offset) {
  if (v < constant - 4999 || v > constant + 4999) return false;
  *offset = v - constant;
  return true;
}

// low: the constant that puts the object at the near edge, high: at the far edge, and their OUT forms.
// Worked in 64 bits, as a script's sizes may be anything up to the int32 limits; a place beyond them is the nearest
// one they hold, far outside any output either way.
int32_t ResolveOnAxis(int32_t v, int32_t size, int32_t container, int32_t base, double anchor, int32_t low,
                      int32_t high, int32_t lowOut, int32_t highOut) {
  const int64_t off = int64_t{base} + static_cast<int32_t>(size * anchor);
  const int64_t s = size, c = container;
  int32_t k = 0;
  int64_t r = 0;
  if (Near(v, QZ_POS_CENTER, &k)) r = off + (c - s) / 2 + k;
  else if (Near(v, low, &k)) r = off + k;
  else if (Near(v, high, &k)) r = off + c - s + k;
  else if (Near(v, lowOut, &k)) r = off - s + k;
  else if (Near(v, highOut, &k)) r = off + c + k;
  else return v;
  return static_cast<int32_t>(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}

}  // namespace

int32_t ResolveXIn(int32_t x, int32_t objectWidth, int32_t containerWidth, int32_t base, double anchor) {
  return ResolveOnAxis(x, objectWidth, containerWidth, base, anchor, QZ_POS_LEFT, QZ_POS_RIGHT, QZ_POS_LEFTOUT,
                       QZ_POS_RIGHTOUT);
}
int32_t ResolveYIn(int32_t y, int32_t objectHeight, int32_t containerHeight, int32_t base, double anchor) {
  return ResolveOnAxis(y, objectHeight, containerHeight, base, anchor, QZ_POS_TOP, QZ_POS_BOTTOM, QZ_POS_TOPOUT,
                       QZ_POS_BOTTOMOUT);
}

int32_t ResolveXPosition(int32_t x, int32_t objectWidth, int32_t containerWidth, double anchor) {
  int32_t base = 0;
  if (containerWidth == 0) {
    if (const qzOutputRecord* output = CurrentOutput()) {
      if (const qzClipRegion* clip = output->clipRegion) {
        containerWidth = clip->width;
        base = clip->x;
      } else {
        containerWidth = output->displayWidth;
      }
    }
  }
  return ResolveXIn(x, objectWidth, containerWidth, base, anchor);
}

int32_t ResolveYPosition(int32_t y, int32_t objectHeight, int32_t containerHeight, double anchor) {
  int32_t base = 0;
  if (containerHeight == 0) {
    if (const qzOutputRecord* output = CurrentOutput()) {
      if (const qzClipRegion* clip = output->clipRegion) {
        containerHeight = clip->height;
        base = clip->y;
      } else {
        containerHeight = output->displayHeight;
      }
    }
  }
  return ResolveYIn(y, objectHeight, containerHeight, base, anchor);
}
