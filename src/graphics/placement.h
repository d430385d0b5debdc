// Where a transformed object lands and how big an object is drawn: the box of an object turned about its anchor,
// and a width or height that keeps the object's aspect ratio.
#pragma once

#include <cstdint>
#include <span>

// As a width or height: the size that keeps the aspect ratio of the object's natural size.
inline constexpr int32_t KEEPASPRAT = 100000;

// The box that a w x h object at (x, y) covers after the matrix (x' = m0 x + m2 y, y' = m1 x + m3 y) turns it about
// its anchor point (anchorX w, anchorY h): the corners of its first and last pixels, mapped about the anchor. The
// position is floored, with a hair of slack so that rounding noise of a computed turn (9.999999999999982 for 10)
// does not move it by a pixel. Any output may be null.
void GetRotatedBoundingBox(int32_t x, int32_t y, int32_t w, int32_t h, double anchorX, double anchorY,
                           std::span<const double, 4> m, int32_t* xOut, int32_t* yOut, int32_t* widthOut,
                           int32_t* heightOut);

// Resolves a KEEPASPRAT width or height from the other side and the natural size's ratio, rounding up from a
// fraction of one half (judged in single precision). Results: 0; kErrWidthHeightMustBePositive when a side is below
// 1, or when KEEPASPRAT meets a natural size without pixels; kErrWrongUsage when both sides are KEEPASPRAT.
int ResolveKeepAspectSize(int32_t naturalWidth, int32_t naturalHeight, int32_t* width, int32_t* height);

// Position constants: a script adds an offset of at most 4999 either way (CENTER + 10).
inline constexpr int32_t QZ_POS_CENTER = -100000;
inline constexpr int32_t QZ_POS_LEFT = -90000;
inline constexpr int32_t QZ_POS_RIGHT = -80000;
inline constexpr int32_t QZ_POS_TOP = -70000;
inline constexpr int32_t QZ_POS_BOTTOM = -60000;
inline constexpr int32_t QZ_POS_LEFTOUT = -50000;
inline constexpr int32_t QZ_POS_RIGHTOUT = -40000;
inline constexpr int32_t QZ_POS_TOPOUT = -30000;
inline constexpr int32_t QZ_POS_BOTTOMOUT = -20000;

// A position constant (with its offset) resolved in a container of the given size whose left (top) edge is at
// base; anchor is the object's anchor as a fraction of its size. Ordinary coordinates, and constants of the other
// axis, come back unchanged.
int32_t ResolveXIn(int32_t x, int32_t objectWidth, int32_t containerWidth, int32_t base, double anchor);
int32_t ResolveYIn(int32_t y, int32_t objectHeight, int32_t containerHeight, int32_t base, double anchor);

// The same against the current output when the container size is 0: its active clip region (size and corner), or
// its display-size width or height from 0. Without an output the container is empty.
int32_t ResolveXPosition(int32_t x, int32_t objectWidth, int32_t containerWidth, double anchor);
int32_t ResolveYPosition(int32_t y, int32_t objectHeight, int32_t containerHeight, double anchor);
