// What the draw library needs of the layer engine, which lies above it: the engine installs these at start-up.
// Until it does, no display can turn layers on, so the layer paths are not reached; the sprite tests then find the
// BGPic's sprite list through the compositor's rectangle test.
#pragma once

#include <cstdint>

#include "graphics/bitmap.h"

struct qzDisplay;
struct qzBGPic;
struct qzLayer;
struct qzLayerTransform;
struct qzLayerOptions;
struct qzShapeLayerRequest;  // draw/shape_layer.h
struct qzLayerOldRect;       // draw/shape.h

struct qzDrawLayerHooks {
  // Inserts a shape layer built from the request (AddLayer); the engine takes the images and the content record.
  int (*addShapeLayer)(qzShapeLayerRequest* request) = nullptr;
  // Hands the re-rendered images of a layer's stage to the layer (UpdateLayerContent); it takes them either way.
  int (*updateLayerContent)(qzLayer* layer, const qzLayerOldRect* oldRect, int32_t x, int32_t y, int32_t width,
                            int32_t height, const int32_t insets[4], qzBitmapPtr bitmap, qzPlanePtr mask,
                            qzPlanePtr alpha, int flags) = nullptr;
  // Whether an asynchronous drawing object draws into the layer.
  bool (*layerUsedByAsyncDraw)(const qzLayer* layer) = nullptr;
  // Queues the rectangle of the layer's scaling stage on the display's rectangle list when the layer is visible
  // and not deferred (AddContentRect).
  void (*queueLayerRect)(qzDisplay* display, const qzLayer* layer) = nullptr;
  // Removes every layer of the BGPic, freeing orphaned objects and the buttons bound to them (FreeAllLayers).
  void (*freeAllLayers)(qzBGPic* bgpic) = nullptr;
  // Takes every on-screen sprite off the BGPic, refreshing the rectangle each covered.
  void (*removeScreenSprites)(qzBGPic* bgpic) = nullptr;
  // Whether a set mask bit of an on-screen sprite frame of the BGPic covers the pixel.
  bool (*spriteCoversPixel)(const qzBGPic* bgpic, int32_t x, int32_t y) = nullptr;
};

const qzDrawLayerHooks& DrawLayerHooks();
void InstallDrawLayerHooks(const qzDrawLayerHooks& hooks);
