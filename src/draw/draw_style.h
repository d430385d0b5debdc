// The draw style every shape is rendered with, its range rules, and the point buffers that shape rendering shares.
#pragma once

#include <cstdint>
#include <span>

#include "base/records.h"

// Fill styles.
inline constexpr int32_t QZ_FILLNONE = 0;
inline constexpr int32_t QZ_FILLCOLOR = 1;
inline constexpr int32_t QZ_FILLGRADIENT = 2;
inline constexpr int32_t QZ_FILLTEXTURE = 3;

// Form style bits.
inline constexpr uint32_t QZ_FORM_NORMAL = 1;
inline constexpr uint32_t QZ_FORM_ANTIALIAS = 16;
inline constexpr uint32_t QZ_FORM_SHADOW = 32;
inline constexpr uint32_t QZ_FORM_EDGE = 64;

// Shadow directions, clockwise from north.
inline constexpr uint32_t QZ_SHDW_NORTH = 0;
inline constexpr uint32_t QZ_SHDW_SOUTHEAST = 3;

// Shape kinds: the layer type numbers of the drawn shapes.
inline constexpr int32_t QZ_SHAPE_BOX = 14;
inline constexpr int32_t QZ_SHAPE_CIRCLE = 15;
inline constexpr int32_t QZ_SHAPE_ELLIPSE = 16;
inline constexpr int32_t QZ_SHAPE_LINE = 17;
inline constexpr int32_t QZ_SHAPE_PLOT = 18;
inline constexpr int32_t QZ_SHAPE_POLYGON = 27;
inline constexpr int32_t QZ_SHAPE_ARC = 31;

// Fourteen words; colours of edge and shadow carry their transparency (0 opaque, 255 invisible) in the top byte.
struct qzDrawStyle {
  int32_t fillStyle;
  uint32_t formStyle;
  int32_t gradientType;  // kept with the style; every gradient is linear
  uint32_t gradientStart, gradientEnd;
  int32_t gradientAngle;
  qzObjectId texture;  // looked up when a shape is rendered
  int32_t edgeSize;
  uint32_t edgeColor;
  int32_t shadowSize;
  uint32_t shadowDirection;
  uint32_t shadowColor;
  int32_t thickness;
};

// The style of a freshly opened library.
qzDrawStyle DefaultDrawStyle();
// Thickness at least 1, edge and shadow sizes 1..64, a shadow direction past 7 (unsigned) back to south-east, a fill
// style past 3 (unsigned) back to FILLNONE.
void ClampDrawStyle(qzDrawStyle* style);
// The library's one style, which the style commands change.
qzDrawStyle* GetDrawStyle();

// Shape rendering works in these fixed buffers (one render at a time, on the main thread); every outline fits.
inline constexpr int kDrawPointCapacity = 1001;
struct qzPointD {
  double x = 0, y = 0;
  friend bool operator==(const qzPointD&, const qzPointD&) = default;
};
struct qzPoint;
// Buffer i (0..2) of each kind; empty before OpenDrawBuffers or after FreeDrawBuffers.
std::span<qzPointD> DrawDoubleBuffer(int i);
std::span<qzPoint> DrawIntBuffer(int i);

// Resets the style and allocates the buffers and the shared sine and cosine tables: 0, or kErrOutOfMemory with what
// was allocated kept for FreeDrawBuffers.
int OpenDrawBuffers();
int FreeDrawBuffers();
