// The compositor's records: layers with their content stages, sprites and the sprite nodes that put them on a
// BGPic. A BGPic keeps its layers (bottom first) and its on-screen sprite nodes (drawing order); the layer engine
// owns both and frees them when the BGPic record goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/records.h"
#include "graphics/output.h"
#include "graphics/transform.h"

struct qzFont;  // a font of the text library

// Layer types: the object-type numbers of the graphics and draw libraries.
inline constexpr int32_t QZ_LAYER_BRUSH = 3;
inline constexpr int32_t QZ_LAYER_ANIM = 4;
inline constexpr int32_t QZ_LAYER_NOOBJECT = 7;  // being removed, or taken over by an effect: never drawn
inline constexpr int32_t QZ_LAYER_TEXTOBJECT = 8;
inline constexpr int32_t QZ_LAYER_TEXTOUT = 9;
inline constexpr int32_t QZ_LAYER_PRINT = 11;
inline constexpr int32_t QZ_LAYER_BRUSHPART = 12;
inline constexpr int32_t QZ_LAYER_BGPICPART = 13;
inline constexpr int32_t QZ_LAYER_BOX = 14;
inline constexpr int32_t QZ_LAYER_CIRCLE = 15;
inline constexpr int32_t QZ_LAYER_ELLIPSE = 16;
inline constexpr int32_t QZ_LAYER_LINE = 17;
inline constexpr int32_t QZ_LAYER_POLYGON = 27;
inline constexpr int32_t QZ_LAYER_ARC = 31;

// One stage of a layer's pixels. Empty image handles mean that the pixels come from the object the layer shows
// (brush, anim frame, text object, BGPic). Images are shared handles, so a stage can show a source object's images
// without owning them alone.
struct qzLayerContent {
  qzSharedBitmap bitmap;
  qzSharedPlane mask, alpha;
  // What a running transition effect shows in place of the images above; the compositor prefers them.
  qzSharedBitmap effectBitmap;
  qzSharedPlane effectMask, effectAlpha;
  qzClipRegion* clipRegion = nullptr;  // the output's region when the layer was made; none = null
  int32_t givenX = 0, givenY = 0;      // where the object was drawn
  int32_t width = 0, height = 0;       // the untransformed content's size
  int32_t pixelX = 0, pixelY = 0;      // the stage's pixels on the BGPic
  int32_t anchoredX = 0, anchoredY = 0;
  int32_t pixelWidth = 0, pixelHeight = 0;
  int32_t clipX = 0, clipY = 0, clipWidth = 0, clipHeight = 0;  // the part a renderer rendered, when only a part
  // A part's position inside its brush or BGPic (BRUSHPART, BGPICPART).
  int32_t sourceX = 0, sourceY = 0;
  // Where the stage's pixels start inside the images it draws from: the compositor adds it for BRUSHPART and
  // BGPICPART layers, whose images are the whole brush or BGPic.
  int32_t planeOffsetX = 0, planeOffsetY = 0;
  // ANIM: the frame shown (from 0), the anim's frame count when the layer was made, that frame's delay in ms.
  int32_t frame = 0, frameCount = 0, frameDelay = 0;
  // Text layers: the font and the text drawn.
  qzFont* font = nullptr;
  std::string text;
};

// One drawn object on a BGPic.
struct qzLayer {
  int32_t type = 0;          // QZ_LAYER_*
  qzObjectId id;             // the object drawn from; copy-on-write re-points it to {0, the copy}
  qzObjectId sourceId;       // the id the layer was made with; never changes
  int32_t hidden = 0;        // never drawn while set
  int32_t deferred = 0;      // made during a layered selection of the display's own BGPic; drawn once it ends
  int32_t transparency = 0;  // 0 opaque .. 255
  int32_t tint = 0;          // 0 none .. 255
  uint32_t tintColor = 0;    // 0xRRGGBB
  std::string name;          // empty: no name
  std::string group;
  int32_t effectRunning = 0, effectAttached = 0;
  int32_t noClipTransform = 0;
  qzLayerTransform transform{};
  double anchorX = 0.0, anchorY = 0.0;
  // The stages as made, as transformed, and as scaled for the display. An untransformed, unscaled layer has one
  // record in all three; a record that several stages hold is freed once, with the last of them.
  std::shared_ptr<qzLayerContent> sourceStage, transformedStage, scalingStage;
};

// A sprite: equally sized frames that float above a BGPic's picture. A link owns no frames: its frames are those
// of the sprites it links, one after another.
struct qzSprite {
  qzSprite* next = nullptr;
  qzObjectId id;
  int32_t width = 0, height = 0;
  int32_t frameCount = 0;  // 0 for a link
  int32_t lock = 0;
  int32_t pendingFree = 0;
  std::vector<qzSprite*> links;  // empty for a sprite with frames of its own
  int32_t keyColor = -1;         // 0xRRGGBB of the frames as loaded, -1 none
  std::vector<qzImageSet> frames;
  std::vector<std::vector<uint32_t>> rawFrames;  // ARGB frames loaded before any display existed
};

// One sprite on a BGPic. Nodes form a list in drawing order: later nodes lie on top.
struct qzSpriteNode {
  qzSpriteNode* next = nullptr;
  qzObjectId id;
  int32_t x = 0, y = 0;
  int32_t width = 0, height = 0;
  int32_t frame = 1;  // from 1
  qzSprite* sprite = nullptr;
  qzClipRegion* clipRegion = nullptr;
};
