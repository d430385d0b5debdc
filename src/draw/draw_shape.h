// The shape renderer: a draw request turned into outlines (with edge and shadow), a bitmap with its mask or alpha
// plane, and placed: as a new layer, as a layer's re-rendered stage, or straight into the current output.
#pragma once

#include <cstdint>

#include "base/pixels.h"
#include "draw/shape.h"

// Renders and places the request; flags are the layer engine's render flags (draw/shape_layer.h). 0 or an error.
int DrawShape(qzShape& request, int flags);

// Re-render entries of the layer engine, with the fields of a shape layer's content.
int RedrawPolygonShape(qzLayer* layer, qzLayerOldRect* oldRect, qzDrawStyle* style, int32_t x, int32_t y, int32_t width,
                       int32_t height, const qzPointD* vertices, int32_t count, uint32_t colour,
                       qzLayerTransform* transform, qzLayerOptions* options, int flags);
int RedrawEllipseShape(qzLayer* layer, qzLayerOldRect* oldRect, qzDrawStyle* style, int32_t type, int32_t x, int32_t y,
                       int32_t xRadius, int32_t yRadius, uint32_t colour, qzLayerTransform* transform,
                       qzLayerOptions* options, int flags);
int RedrawArcShape(qzLayer* layer, qzLayerOldRect* oldRect, qzDrawStyle* style, int32_t x, int32_t y, int32_t xRadius,
                   int32_t yRadius, int32_t start, int32_t end, uint32_t colour, int32_t clockwise,
                   qzLayerTransform* transform, qzLayerOptions* options, int flags);

// Whether the transform turns or scales nothing (a null transform does not).
bool IsIdentity(const qzLayerTransform* t);

// The picture cap every rendered bitmap keeps to: 32767 pixels a side and 2^28 pixels in all.
bool FitsPictureCap(int64_t width, int64_t height);

struct qzDisplay;
// Puts a rendered shape at (x, y) of the current output: a layered BGPic selection queues the rectangle, a display
// that scales its layers leaves it to the compositor, anything else goes through SAFEBLT (without layers into the
// background copy and the window, with layers as a recomposed rectangle).
void PlaceShapeBitmap(qzDisplay* display, const qzBitmap* bitmap, const qzPlane* mask, const qzPlane* alpha, int32_t x,
                      int32_t y, int32_t width, int32_t height);
