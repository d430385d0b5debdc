// What text output needs of the layer engine, which lies above it: the engine installs these at start-up. Until it
// does, no display can turn layers on, so the layer paths are not reached; a call that reaches one all the same is
// refused with kErrNotSupportedOnPlatform and its images freed.
#pragma once

#include <cstdint>
#include <memory>

#include "graphics/bitmap.h"
#include "text/text_records.h"

struct qzLayer;
struct qzLayerTransform;
struct qzLayerOptions;
struct qzLayerOldRect;  // draw/shape.h

// A new TEXTOUT or PRINT layer (AddLayer): the engine takes the images and the content record.
struct qzTextLayerRequest {
  int32_t type = 0;  // QZ_TEXT_TEXTOUT or QZ_TEXT_PRINT
  int32_t x = 0, y = 0, width = 0, height = 0;
  const qzLayerTransform* transform = nullptr;
  const qzLayerOptions* options = nullptr;
  // The images; none when the text was only measured (a turned text the engine renders later).
  qzBitmapPtr bitmap;
  qzPlanePtr mask, alpha;
  std::unique_ptr<qzTextContent> content;  // the layer's own copy, its width and height set
  qzLayer* insertAt = nullptr;             // with flag 8: the layer replaced; else the top
  int flags = 0;                           // the render flags with 2 added
};

struct qzTextLayerHooks {
  int (*addTextLayer)(qzTextLayerRequest* request) = nullptr;
  // Hands a re-rendered and transformed text to the layer as its new stage (UpdateLayerContent, no clip
  // rectangle); it takes the images either way.
  int (*updateLayerContent)(qzLayer* layer, const qzLayerOldRect* oldRect, int32_t x, int32_t y, int32_t width,
                            int32_t height, qzBitmapPtr bitmap, qzPlanePtr mask, qzPlanePtr alpha, int flags) = nullptr;
  // The size of the layer's source stage: what a scaled rendering of its text is measured against. False when
  // the layer has none.
  bool (*sourceStageSize)(const qzLayer* layer, int32_t* width, int32_t* height) = nullptr;
};

const qzTextLayerHooks& TextLayerHooks();
void InstallTextLayerHooks(const qzTextLayerHooks& hooks);
