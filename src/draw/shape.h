// The draw request that the shape commands build and the shape renderer fills in as it goes.
#pragma once

#include <cstdint>

#include "draw/draw_style.h"

struct qzLayerTransform;
struct qzLayerOptions;
struct qzLayer;

// The rectangle a layer covered before a re-render, as the layer code hands it over.
struct qzLayerOldRect {
  int32_t x, y, width, height;
  int32_t noRefresh;
};

// Zeroed before use. Fields marked "out" are filled by DrawShape for the rasteriser and the placement.
struct qzShape {
  int32_t type;                       // QZ_SHAPE_*
  int32_t x, y;                       // where the anchor point goes; replaced by the resolved values
  int32_t outerX, outerY;             // out: moved up and left by the edge and shadow extents
  int32_t bitmapX, bitmapY;           // out: position of the bitmap (anchor offset still included)
  int32_t fillOffsetX, fillOffsetY;   // out: the fill outline inside the bitmap
  int32_t fillMinX, fillMinY;         // out: minimum of the transformed fill outline
  int32_t width, height;              // the shape's own size
  int32_t fillWidth, fillHeight;      // out
  int32_t outerWidth, outerHeight;    // out: with edge and shadow
  int32_t bitmapWidth, bitmapHeight;  // out
  int32_t xRadius, yRadius;
  int32_t startAngle, endAngle;  // ARC
  int32_t roundLevel;            // BOX
  const qzPointD* vertices;      // POLYGON, relative to the shape's top left
  int32_t vertexCount;
  int32_t fillStyle;                                 // out, from the style copy
  int32_t edgeOn, edgeTransparency, edgeSize;        // out
  int32_t shadowOn, shadowTransparency, shadowSize;  // out
  int32_t shadowDirection;                           // out
  uint32_t color;                                    // transparency in the top byte
  uint32_t edgeColor, shadowColor;                   // out: RGB parts
  int32_t antialias;                                 // out
  int32_t clockwise;                                 // ARC
  qzDrawStyle* style;
  qzLayerTransform* transform;
  qzLayerOptions* options;
  qzLayer* updateLayer;  // with render flag 16
  qzLayerOldRect* oldRect;
  qzLayer* replaceLayer;  // with render flag 8
  // out: the images are only blitted through their mask and then freed (no layer keeps them), so a pixel that no
  // mask bit covers is never read and need not be cleared first
  int32_t blitOnly;
};
