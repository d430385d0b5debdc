// Scaling and affine transforms of a bitmap with its mask or alpha plane.
#pragma once

#include <cstdint>
#include <span>

#include "graphics/bitmap.h"
#include "graphics/polygon_mask.h"

namespace qzgfx {
struct RowKernels;
}

struct qzLayerTransform {
  double m0, m1, m2, m3;  // source (x, y) maps to (m0 x + m2 y, m1 x + m3 y)
  double scalex, scaley;
  int32_t width, height;  // target size
  int32_t rotate;         // whole degrees, -359..359
  double transform[4];
  int32_t transformGiven;
  int32_t smoothscale;
  int32_t generalTransform;                   // 1: the matrix is more than one scale factor and a turn
  double decomposedScaleX, decomposedScaleY;  // the scale factors found in a turned matrix
  double anchorx, anchory;
};

// What a display that scales its layers tells the size rule; null when none does.
struct qzDisplayScaleInfo {
  double scaleX, scaleY;            // the display's scale factors
  int32_t bgpicWidth, bgpicHeight;  // its BGPic's display-size stage
  int32_t scaledWidth, scaledHeight;
};

void ResetTransform(qzLayerTransform* t);

// The sine and cosine tables of whole degrees that shapes, clip regions and layer matrices share: cosine entry k
// holds cos((360 - k) degrees) and sine entry k sin((360 - k) degrees), 361 entries each, so that angles grow
// anticlockwise on a screen whose y axis points down. FillSineCosineTables computes them (the draw library does so
// when it opens); the readers fill them first if nobody has yet.
inline constexpr int kSineCosineEntries = 361;
void FillSineCosineTables();
std::span<const double, kSineCosineEntries> SineTable();
std::span<const double, kSineCosineEntries> CosineTable();

// Finds the scale factors of a matrix that is a scale turned by a whole number of degrees: 1 with both factors set,
// else 0 (the first factor may already be written). A matrix without off-diagonal elements has no turn to find
// and gives 0.
int DecomposeMatrix(std::span<const double, 4> m, double* scaleX, double* scaleY);

// Keeps the record's general-transform flag: set when its matrix is more than a turn of one scale factor, cleared
// when the matrix decomposes into factors at most 0.01 apart; a matrix without off-diagonal elements leaves the
// flag as it was. The decomposed factors are kept in the record.
void UpdateTransformFlags(qzLayerTransform* t);
// The record's matrix for an object's size: UpdateLayerMatrix (graphics/geometry.h).
// True when the record's matrix is a scale to its target size with no rotation.
bool TransformIsTargetSize(const qzLayerTransform* t, int32_t srcWidth, int32_t srcHeight);
// 0, or kErrOutOfMemory when the size passes the picture cap or the matrix is not finite.
int GetTransformedSize(const qzLayerTransform* t, int32_t width, int32_t height, int32_t* widthOut, int32_t* heightOut,
                       const qzDisplayScaleInfo* display = nullptr);
int GetTransformedBounds(const double m[4], int32_t width, int32_t height, int32_t* widthOut, int32_t* heightOut,
                         double* minXOut = nullptr, double* minYOut = nullptr);

// Scales the region (sx, sy, srcWidth, srcHeight) to the target size: into
// new images (a bitmap, mask and alpha plane for each source given), or with
// dstBitmap only the pixels into it at its origin. Shares two step tables
// between calls (FreeScaleTables at shutdown): main thread only.
int ScaleImage(const qzBitmap* srcBitmap, const qzPlane* srcMask, const qzPlane* srcAlpha, int32_t sx, int32_t sy,
               qzBitmap* dstBitmap, int32_t srcWidth, int32_t srcHeight, int32_t targetWidth, int32_t targetHeight,
               int smooth, qzBitmap** bitmapOut, qzPlane** maskOut, qzPlane** alphaOut);
void FreeScaleTables();

// Maps the region by the matrix into new images of its bounding size, sampled
// at pixel centres. The result has a new mask, or a new alpha plane when the
// source has one; a singular matrix gives a fully hidden image, a non-finite
// one or a size beyond the picture cap gives kErrOutOfMemory.
int TransformImage(const qzBitmap* srcBitmap, const qzPlane* srcMask, const qzPlane* srcAlpha, int32_t sx, int32_t sy,
                   int32_t width, int32_t height, const double m[4], int smooth, qzBitmap** bitmapOut,
                   qzPlane** maskOut, qzPlane** alphaOut, int32_t* widthOut, int32_t* heightOut);
// TransformImage through a chosen row-kernel set, and pixel by pixel with
// every sample point computed on its own: the reference that each set must
// equal byte for byte (the tests hold them side by side).
int TransformImageUsing(const qzgfx::RowKernels& k, const qzBitmap* srcBitmap, const qzPlane* srcMask,
                        const qzPlane* srcAlpha, int32_t sx, int32_t sy, int32_t width, int32_t height,
                        const double m[4], int smooth, qzBitmap** bitmapOut, qzPlane** maskOut, qzPlane** alphaOut,
                        int32_t* widthOut, int32_t* heightOut);
int TransformImageReference(const qzBitmap* srcBitmap, const qzPlane* srcMask, const qzPlane* srcAlpha, int32_t sx,
                            int32_t sy, int32_t width, int32_t height, const double m[4], int smooth,
                            qzBitmap** bitmapOut, qzPlane** maskOut, qzPlane** alphaOut, int32_t* widthOut,
                            int32_t* heightOut);

// Applies the record to the region (sx, sy, width, height) shown at (x, y) and
// places the result so that the anchor point stays where it was.
int ApplyImageTransform(const qzBitmap* srcBitmap, const qzPlane* srcMask, const qzPlane* srcAlpha, int32_t sx,
                        int32_t sy, int32_t x, int32_t y, int32_t width, int32_t height, const qzLayerTransform* t,
                        qzBitmap** bitmapOut, qzPlane** maskOut, qzPlane** alphaOut, int32_t* newX, int32_t* newY,
                        int32_t* newWidth, int32_t* newHeight, const qzDisplayScaleInfo* display = nullptr);

// Turns the points by the matrix about the anchor pixel (trunc(width anchorX), trunc(height anchorY)) of a
// width x height object: each becomes anchor + (trunc(m0 dx + m2 dy), trunc(m1 dx + m3 dy)) with (dx, dy) its
// offset from the anchor. Reports the bounding box of the results: its left and top, and its size (largest minus
// smallest plus 1); an empty list has the box (0, 0, 0, 0). With `move` the points are shifted so that the box
// starts at (0, 0). Any output may be null. Coordinates beyond 32 bits are held at the nearest limit.
void TransformPoints(std::span<const double, 4> m, double anchorX, double anchorY, int32_t width, int32_t height,
                     std::span<qzPoint> points, int move, int32_t* leftOut, int32_t* topOut, int32_t* widthOut,
                     int32_t* heightOut);
