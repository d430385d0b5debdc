// The rectangle and matrix arithmetic that the display core, the renderers and the layer compositor share: the
// inclusive overlap test, the scaling of a rectangle by a display's factors, and the 2x2 matrix of a transform.
#pragma once

#include <cstdint>
#include <span>

#include "graphics/transform.h"

// True when the two rectangles, given by inclusive corners (x1, y1)-(x2, y2) and (X1, Y1)-(X2, Y2), share a pixel.
// A rectangle whose far corner lies before its near one is not refused: the test only compares edges.
bool RectsOverlap(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);

// Scales the pixel rectangle (x, y, width, height) by the factors: its first and its last pixel are scaled and
// rounded to the nearest integer (halves to even), so the result spans from the one to the other. Any output may be
// null.
void ScaleRect(int32_t x, int32_t y, int32_t width, int32_t height, double factorX, double factorY, int32_t* xOut,
               int32_t* yOut, int32_t* widthOut, int32_t* heightOut);

// The matrix (x' = m0 x + m2 y, y' = m1 x + m3 y) that shows a width x height object at the target size, or with the
// scale factors when the target size is its own size, turned by `rotate` whole degrees (counter-clockwise on the
// screen). A target width or height of 0 stands for the object's own.
void ComputeTransformMatrix(std::span<double, 4> m, int32_t targetWidth, int32_t targetHeight, int32_t width,
                            int32_t height, double scaleX, double scaleY, int32_t rotate);

// Recomputes the record's own matrix for an object that is now width x height: the given "transform" matrix when
// there is one, else the matrix of its target size, scale factors and rotation.
void UpdateLayerMatrix(qzLayerTransform* t, int32_t width, int32_t height);
