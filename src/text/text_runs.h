// The run renderer's kernels: a template drawn in a colour with its mask or alpha, a coverage sum turned into
// alpha, and the outline stamps of edges and shadows, in their fast separable form and in the literal one the fast
// form must match.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/pixels.h"
#include "text/text_engine.h"

// Writes the colour's low 24 bits into the bitmap where the template is set, then over the same rectangle sets the
// alpha plane to 255 minus the colour's top byte (when an alpha plane is given) or the mask bits. A negative dx or
// dy shortens the rectangle and moves the source start by the same amount; width and height are then limited by
// both planes.
void BltTextPlaneClipped(const qzPlane* templ, int32_t sx, int32_t sy, qzBitmap* bitmap, qzPlane* mask, qzPlane* alpha,
                         int32_t dx, int32_t dy, int32_t width, int32_t height, uint32_t colour, int32_t templWidth,
                         int32_t templHeight, int32_t bitmapWidth, int32_t bitmapHeight);

// Copies each non-zero cell of the sum buffer into the alpha plane: the cell itself when transparency is 0, else
// cell x (255 - transparency) / 255. Clipped as BltTextPlaneClipped.
void CoverageToAlpha(const uint16_t* sum, int32_t sx, int32_t sy, qzPlane* alpha, int32_t dx, int32_t dy, int32_t width,
                     int32_t height, int32_t bufferWidth, int32_t bufferHeight, int32_t planeWidth, int32_t planeHeight,
                     uint32_t transparency);

// How the (2e + 1)^2 stamps of an edge are made: as separable box dilations and box sums, or one stamp after the
// other. Both give the same pixels.
enum class qzStampForm { Separable, Literal };

// RenderTextRuns with a chosen stamp form.
int RenderTextRunsWith(qzStampForm form, int32_t wrapWidth, int32_t startX, bool antialias, int32_t align,
                       bool measureOnly, std::span<qzTextRun> runs, qzTextRenderResult* result);

// The union of a 1-bit plane's w x h area placed at every offset 0..2e in both directions: a (w + 2e) x (h + 2e)
// 1-bit plane (bytes per row (w + 2e) / 8 + 1), in the stated form.
std::vector<uint8_t> DilateTemplate(const qzPlane& plane, int32_t w, int32_t h, int32_t e, qzStampForm form);
// The sum of an 8-bit plane's w x h area placed at every offset 0..2e in both directions, (w + 2e) x (h + 2e)
// cells, in the stated form.
std::vector<uint32_t> BoxSumCoverage(const qzPlane& plane, int32_t w, int32_t h, int32_t e, qzStampForm form);
