// A shape layer's content and the request that makes a shape a layer: what the layer engine keeps of a drawn shape
// so that it can render it again.
#pragma once

#include <cstdint>
#include <vector>

#include "draw/draw_style.h"
#include "graphics/bitmap.h"

struct qzLayer;
struct qzLayerTransform;
struct qzLayerOptions;

struct qzShapeContent {
  int32_t givenX = 0, givenY = 0;          // the resolved anchor position
  int32_t width = 0, height = 0;           // the shape's own size
  int32_t insets[4] = {};                  // the fill area's distances from the left, top, right and bottom borders
  qzDrawStyle style{};                     // as rendered
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // lines
  int32_t thickness = 0;
  uint32_t colour = 0;  // with its transparency byte
  int32_t roundLevel = 0;
  int32_t xRadius = 0, yRadius = 0;
  int32_t startAngle = 0, endAngle = 0;
  int32_t clockwise = 0;
  std::vector<qzPointD> vertices;  // polygons: the layer's own copy
};

struct qzShapeLayerRequest {
  int32_t type = 0;  // QZ_SHAPE_*
  int32_t x = 0, y = 0, width = 0, height = 0;
  const qzLayerTransform* transform = nullptr;
  const qzLayerOptions* options = nullptr;
  // The images, none for a layer whose pixels the engine renders later (a turned shape).
  qzBitmapPtr bitmap;
  qzPlanePtr mask, alpha;
  qzShapeContent content;
  qzLayer* insertAt = nullptr;  // with render flag 8: the layer replaced; else the top
  int flags = 0;
};

// Render flags between the layer engine and the shape renderers.
inline constexpr int QZ_RENDER_HIDDEN = 1;
inline constexpr int QZ_RENDER_SCALING_STAGE = 2;
inline constexpr int QZ_RENDER_CALLER_REFRESHES = 4;
inline constexpr int QZ_RENDER_REPLACE = 8;
inline constexpr int QZ_RENDER_IN_STAGE = 16;
inline constexpr int QZ_RENDER_IS_SCALING_STAGE = 64;

// Copies the content (a polygon's vertices with it: any other type gets none) into a request and hands it to the
// layer engine. Without the engine the images are freed and kErrNotSupportedOnPlatform returned.
int AddShapeLayer(int32_t type, int32_t x, int32_t y, int32_t width, int32_t height, const qzLayerTransform* transform,
                  const qzLayerOptions* options, qzBitmapPtr bitmap, qzPlanePtr mask, qzPlanePtr alpha,
                  const qzShapeContent& content, qzLayer* insertAt, int flags);
