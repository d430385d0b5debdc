// The records that drawing goes into: output records and the BGPic built on them. Images are shared through
// handles, so two stages (or a stage and a brush) that hold the same image free it once, when the last holder
// lets go.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/pixels.h"
#include "base/records.h"

struct qzLayer;       // the compositor's records (src/layers)
struct qzSpriteNode;  // on-screen sprites (src/layers)
struct qzClipRegion;  // a clip region of the graphics library

using qzSharedBitmap = std::shared_ptr<qzBitmap>;
using qzSharedPlane = std::shared_ptr<qzPlane>;

// Take ownership of a freshly allocated image. Null gives an empty handle.
qzSharedBitmap ShareBitmap(qzBitmap* bitmap);
qzSharedPlane ShareMask(qzPlane* mask);
qzSharedPlane ShareAlpha(qzPlane* alpha);

struct qzImageSet;
// Takes ownership of freshly allocated images (any may be null) and puts them into *out: 0, or kErrOutOfMemory with
// every image freed and *out unchanged.
int ShareImages(qzBitmap* bitmap, qzPlane* mask, qzPlane* alpha, qzImageSet* out);

// One stage of a picture: its bitmap and the planes that make parts of it transparent.
struct qzImageSet {
  qzSharedBitmap bitmap;
  qzSharedPlane mask;
  qzSharedPlane alpha;
};

// Kinds of output record.
inline constexpr int32_t QZ_OUTPUT_BGPIC = 1;
inline constexpr int32_t QZ_OUTPUT_BITMAP = 3;  // a brush or the double buffer
inline constexpr int32_t QZ_OUTPUT_ANIMFRAME = 4;

// What drawing can go into. The display-size width and height are the size that position constants and clipping
// use.
struct qzOutputRecord {
  qzObjectId id;
  qzImageSet current;      // what drawing and the display use
  qzImageSet displaySize;  // the picture at the size the display works with
  qzImageSet loaded;       // as loaded or created; the source of every rescale
  int32_t currentWidth = 0, currentHeight = 0;
  int32_t displayWidth = 0, displayHeight = 0;
  int32_t loadedWidth = 0, loadedHeight = 0;
  std::vector<qzLayer*> layers;     // bottom first; the layer engine owns them and frees them with the record
  qzSpriteNode* sprites = nullptr;  // drawing order; owned like the layers
  qzClipRegion* clipRegion = nullptr;
  int32_t kind = 0, frame = 0, modified = 0;
  void* object = nullptr;  // the selected object's record

  // All three stages at one size, sharing their images.
  void SetAllStages(qzImageSet images, int32_t width, int32_t height);
};

struct qzBGPic : qzOutputRecord {
  qzBGPic* next = nullptr;
  int32_t transparentColor = -1;
  std::vector<uint32_t> palette;  // 256 colours of a palette picture, or empty
  int32_t locked = 0;
  int32_t detached = 0;  // anonymous, kept only while a display or a layer still shows it
  void* buttons = nullptr;
  int32_t layersChanged = 0;
};
