#include "layers/compositor.h"

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "base/error_codes.h"
#include "graphics/bgpic.h"
#include "graphics/bitmap.h"
#include "graphics/blit.h"
#include "graphics/brush.h"
#include "graphics/display_object.h"
#include "graphics/geometry.h"
#include "graphics/imageops.h"
#include "graphics/safeblt.h"
#include "platform/qzos.h"

namespace {

// Blits of the compositor: the destination is always a bitmap, the output's clip region and the sprite test do not
// apply, and nothing is mirrored or refreshed.
constexpr uint32_t kBackgroundBlit = QZ_SAFEBLT_NO_CLIP | QZ_SAFEBLT_NO_SPRITES | QZ_SAFEBLT_PIXELS_ONLY;
constexpr uint32_t kLayerBlit = QZ_SAFEBLT_NO_SPRITES | QZ_SAFEBLT_PIXELS_ONLY;

int32_t ClampToInt32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A rectangle by its first pixel and its size, worked in 64 bits: the script's numbers may be anything.
struct Rect {
  int64_t x = 0, y = 0, w = 0, h = 0;
  bool Empty() const { return w < 1 || h < 1; }
};

Rect Intersect(const Rect& a, const Rect& b) {
  Rect r;
  r.x = std::max(a.x, b.x);
  r.y = std::max(a.y, b.y);
  r.w = std::min(a.x + a.w, b.x + b.w) - r.x;
  r.h = std::min(a.y + a.h, b.y + b.h) - r.y;
  return r;
}

// The part of a source rectangle at (sx, sy) that the bitmap and its planes really hold: w and h shrink to it.
bool FitSource(const qzBitmap* bitmap, const qzPlane* mask, const qzPlane* alpha, int64_t sx, int64_t sy, int64_t* w,
               int64_t* h) {
  if (sx < 0 || sy < 0) return false;
  *w = std::min<int64_t>(*w, bitmap->width - sx);
  *h = std::min<int64_t>(*h, bitmap->height - sy);
  for (const qzPlane* p : {mask, alpha}) {
    if (!p) continue;
    *w = std::min<int64_t>(*w, p->width - sx);
    *h = std::min<int64_t>(*h, p->height - sy);
  }
  return *w >= 1 && *h >= 1;
}

// The BGPic whose id a layer holds, detached ones included, found without touching the error state.
const qzBGPic* FindShownBGPic(const qzObjectId& id) {
  for (const qzBGPic* b = BGPicList(); b; b = b->next)
    if (b->id == id) return b;
  return nullptr;
}

// The brush whose id a layer holds, detached ones included, found without touching the error state.
const qzBrush* FindShownBrush(const qzObjectId& id) {
  for (const qzBrush* b = BrushList(); b; b = b->next)
    if (b->id == id) return b;
  return nullptr;
}

// Whether the layer shows the object of the type (QZ_OBJECT_*): a brush is also shown by its BRUSHPART layers, a
// clip region by the layers whose content stages use the record.
// A layer's type is the object type it shows.
static_assert(QZ_LAYER_BRUSH == QZ_OBJECT_BRUSH && QZ_LAYER_BRUSHPART == QZ_OBJECT_BRUSHPART &&
              QZ_LAYER_BGPICPART == QZ_OBJECT_BGPICPART);

bool LayerShows(const qzLayer& layer, int32_t type, const qzObjectId& id, const void* record) {
  if (type == QZ_OBJECT_CLIPREGION) {
    for (const qzLayerContent* stage :
         {layer.sourceStage.get(), layer.transformedStage.get(), layer.scalingStage.get()})
      if (stage && record && stage->clipRegion == record) return true;
    return false;
  }
  if (!(layer.id == id)) return false;
  if (type == QZ_OBJECT_BRUSH) return layer.type == QZ_LAYER_BRUSH || layer.type == QZ_LAYER_BRUSHPART;
  return layer.type == type;
}

// Draws one layer's part of the rectangle r (already inside the BGPic) into dst.
void DrawLayer(const qzLayer& layer, const qzLayerContent& stage, qzBitmap* dst, const Rect& r, int32_t bw,
               int32_t bh) {
  Rect part = Intersect(r, {stage.pixelX, stage.pixelY, stage.pixelWidth, stage.pixelHeight});
  part = Intersect(part, {0, 0, dst->width, dst->height});
  if (part.Empty()) return;
  const qzBitmap* bitmap = nullptr;
  const qzPlane* mask = nullptr;
  const qzPlane* alpha = nullptr;
  int32_t width = 0, height = 0;
  if (GetLayerBitmaps(layer, stage, true, &bitmap, &mask, &alpha, &width, &height) || !bitmap) return;
  int64_t sx = part.x - stage.pixelX, sy = part.y - stage.pixelY;
  // The pixels of a part layer are the whole brush or BGPic.
  if (layer.type == QZ_LAYER_BRUSHPART || layer.type == QZ_LAYER_BGPICPART) {
    sx += stage.planeOffsetX;
    sy += stage.planeOffsetY;
  }
  int64_t w = std::min<int64_t>(part.w, width - sx), h = std::min<int64_t>(part.h, height - sy);
  if (!FitSource(bitmap, mask, alpha, sx, sy, &w, &h)) return;
  const auto isx = static_cast<int32_t>(sx), isy = static_cast<int32_t>(sy);
  const auto dx = static_cast<int32_t>(part.x), dy = static_cast<int32_t>(part.y);
  const auto iw = static_cast<int32_t>(w), ih = static_cast<int32_t>(h);

  // A tint works on a copy of the rectangle only, kept at its place in a bitmap of the source's size so that the
  // planes still line up with it.
  qzBitmapPtr tinted;
  if (layer.tint != 0) {
    tinted.reset(AllocBitmap(bitmap->width, bitmap->height));
    if (!tinted) return;
    BLTBITMAP(bitmap, isx, isy, tinted.get(), isx, isy, iw, ih);
    if (TintImage(tinted.get(), isx, isy, iw, ih, layer.tintColor, layer.tint)) return;
    bitmap = tinted.get();
  }
  if (layer.transparency != 0) {
    int32_t alphaWidth = width, alphaHeight = height;
    if (alpha) {
      alphaWidth = std::min(alphaWidth, alpha->width);
      alphaHeight = std::min(alphaHeight, alpha->height);
    }
    MixImage(dst, bitmap, mask, dx, dy, isx, isy, iw, ih, 255 - layer.transparency, alpha, alphaWidth, alphaHeight);
    return;
  }
  SAFEBLT(bitmap, isx, isy, dst, dx, dy, iw, ih, width, height, bw, bh, kLayerBlit, mask, alpha);
}

void DrawSprites(const qzBGPic* bgpic, qzBitmap* dst, const Rect& r, int32_t bw, int32_t bh) {
  for (const qzSpriteNode* node = bgpic->sprites; node; node = node->next) {
    const Rect part = Intersect(r, {node->x, node->y, node->width, node->height});
    if (part.Empty() || !node->sprite) continue;
    const qzBitmap* bitmap = nullptr;
    const qzPlane* mask = nullptr;
    const qzPlane* alpha = nullptr;
    if (!GetSpriteFrame(node->sprite, node->frame - 1, &bitmap, &mask, &alpha) || !bitmap) continue;
    SAFEBLT(bitmap, ClampToInt32(part.x - node->x), ClampToInt32(part.y - node->y), dst, static_cast<int32_t>(part.x),
            static_cast<int32_t>(part.y), static_cast<int32_t>(part.w), static_cast<int32_t>(part.h),
            node->sprite->width, node->sprite->height, bw, bh, kLayerBlit, mask, alpha);
  }
}

// REDRAW with its background chosen.
void Compose(qzBGPic* bgpic, const qzBitmap* background, qzBitmap* dst, int32_t x, int32_t y, int32_t width,
             int32_t height, uint32_t flags) {
  if (width < 1 || height < 1) {
    qzosDebugPrintf("ERROR! REDRAW CALLED WITH WIDTH/HEIGHT <= 0\n");
    return;
  }
  if (x < 0 || y < 0) {
    qzosDebugPrintf("ERROR! REDRAW CALLED WITH NEGATIVE X/Y COORDINATES\n");
    return;
  }
  if (!dst) {
    qzosDebugPrintf("ERROR! REDRAW CALLED WITHOUT DSTBM\n");
    return;
  }
  if (!bgpic) return;
  const bool unscaled = flags & QZ_REDRAW_UNSCALED;
  const int32_t bw = unscaled ? bgpic->loadedWidth : bgpic->currentWidth;
  const int32_t bh = unscaled ? bgpic->loadedHeight : bgpic->currentHeight;
  const Rect r = Intersect({x, y, width, height}, {0, 0, bw, bh});
  if (r.Empty()) return;
  if (!(flags & QZ_REDRAW_SPRITES_ONLY)) {
    // Composing into the background's own bitmap leaves the background where it is.
    if (background && background != dst)
      SAFEBLT(background, x, y, dst, x, y, static_cast<int32_t>(r.w), static_cast<int32_t>(r.h), background->width,
              background->height, bw, bh, kBackgroundBlit, nullptr, nullptr);
    for (const qzLayer* layer : bgpic->layers) {
      if (!layer || layer->type == QZ_LAYER_NOOBJECT || layer->hidden || layer->deferred) continue;
      const qzLayerContent* stage = unscaled ? layer->transformedStage.get() : layer->scalingStage.get();
      if (stage) DrawLayer(*layer, *stage, dst, r, bw, bh);
    }
    if (flags & QZ_REDRAW_NO_SPRITES) return;
  }
  DrawSprites(bgpic, dst, r, bw, bh);
}

bool HasBackgroundCopy(const qzDisplay* display) { return display && display->buffers && display->buffers->background; }

// Recomposes a rectangle of the display's BGPic into its composed copy and shows it in the window.
void RefreshOn(qzDisplay* display, int64_t x, int64_t y, int64_t w, int64_t h) {
  if (!display || !display->bgpic || !display->buffers || !display->buffers->composed) return;
  // While double buffering the window shows the front buffer, which only Flip changes.
  if (display->doubleBuffer) return;
  qzBGPic* bgpic = display->bgpic;
  // A negative corner is cut to 0, the far edges to the BGPic.
  const Rect r = Intersect({x, y, w, h}, {0, 0, bgpic->currentWidth, bgpic->currentHeight});
  if (r.Empty()) return;
  qzBitmap* composed = display->buffers->composed.get();
  const auto rx = static_cast<int32_t>(r.x), ry = static_cast<int32_t>(r.y);
  const auto rw = static_cast<int32_t>(r.w), rh = static_cast<int32_t>(r.h);
  REDRAW(display, bgpic, composed, rx, ry, rw, rh, 0);
  const Rect shown = Intersect(r, {0, 0, composed->width, composed->height});
  if (shown.Empty()) return;
  BlitToWindow(composed, rx, ry, display, rx, ry, static_cast<int32_t>(shown.w), static_cast<int32_t>(shown.h),
               display->autoScale ? QZ_WINDOW_BLIT_SCALED : 0);
}

void FlushOn(qzDisplay* display, qzRectList* list) {
  if (!list || !list->rects) return;
  qzRectEntry* e = list->rects;
  const int32_t n = list->count;
  for (int32_t i = 0; i < n; ++i) {
    if (e[i].x1 == QZ_RECT_MERGED) continue;
    for (int32_t j = 0; j < n; ++j) {
      if (j == i || e[j].x1 == QZ_RECT_MERGED) continue;
      if (e[j].y1 <= e[i].y2 && e[j].y2 >= e[i].y1 && e[j].x1 <= e[i].x2 && e[j].x2 >= e[i].x1) {
        e[i] = {std::min(e[i].x1, e[j].x1), std::min(e[i].y1, e[j].y1), std::max(e[i].x2, e[j].x2),
                std::max(e[i].y2, e[j].y2)};
        e[j].x1 = QZ_RECT_MERGED;
      }
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    if (e[i].x1 == QZ_RECT_MERGED) continue;
    RefreshOn(display, e[i].x1, e[i].y1, int64_t{e[i].x2} - e[i].x1 + 1, int64_t{e[i].y2} - e[i].y1 + 1);
  }
}

template <typename F>
void ForEachLayer(F&& f) {
  for (qzBGPic* b = BGPicList(); b; b = b->next)
    for (qzLayer* layer : b->layers)
      if (layer) f(*layer);
}

void RedrawHook(qzDisplay*, qzBGPic* bgpic, const qzBitmap* background, qzBitmap* dst, int32_t x, int32_t y, int32_t w,
                int32_t h) {
  Compose(bgpic, background, dst, x, y, w, h, 0);
}

// A blit that goes between the layers and the sprites: the part below them, or the sprites over what dst holds.
void RedrawPartHook(qzDisplay*, qzBGPic* bgpic, const qzBitmap* background, qzBitmap* dst, int32_t x, int32_t y,
                    int32_t w, int32_t h, int part) {
  Compose(bgpic, background, dst, x, y, w, h,
          part == QZ_REDRAW_SPRITES ? QZ_REDRAW_SPRITES_ONLY : QZ_REDRAW_NO_SPRITES);
}

}  // namespace

void REDRAW(qzDisplay* display, qzBGPic* bgpic, qzBitmap* dst, int32_t x, int32_t y, int32_t width, int32_t height,
            uint32_t flags) {
  const qzBitmap* background = nullptr;
  if (bgpic) {
    if (flags & QZ_REDRAW_UNSCALED) background = bgpic->loaded.bitmap.get();
    else if (flags & QZ_REDRAW_BGPIC_BACKGROUND) background = bgpic->current.bitmap.get();
    else if ((flags & QZ_REDRAW_DISPLAY_BACKGROUND) && HasBackgroundCopy(display))
      background = display->buffers->background.get();
    else if (display && display->bgpic == bgpic && HasBackgroundCopy(display))
      background = display->buffers->background.get();
    else background = bgpic->current.bitmap.get();
  }
  Compose(bgpic, background, dst, x, y, width, height, flags);
}

void RefreshDisplayRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  RefreshOn(CurrentDisplay(), x, y, width, height);
}

void RefreshRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  qzDisplay* display = CurrentDisplay();
  if (!display) return;
  if (display->outputMode == QZ_OUTPUT_MODE_DISPLAY) RefreshOn(display, x, y, width, height);
  else if (display->outputMode == QZ_OUTPUT_MODE_BGPIC && display->buffers)
    AddRectToList(&display->buffers->dirtyRects, x, y, width, height);
}

void FlushRectList(qzRectList* list) { FlushOn(CurrentDisplay(), list); }

bool AddContentRect(qzRectList* list, const qzLayerContent& content) {
  return AddRectToList(list, content.pixelX, content.pixelY, content.pixelWidth, content.pixelHeight);
}

int GetLayerBitmaps(const qzLayer& layer, const qzLayerContent& stage, bool useEffect, const qzBitmap** bitmap,
                    const qzPlane** mask, const qzPlane** alpha, int32_t* width, int32_t* height) {
  if (layer.type == QZ_LAYER_NOOBJECT) return kErrWrongUsage;
  if (useEffect && stage.effectBitmap) {
    *bitmap = stage.effectBitmap.get();
    *mask = stage.effectMask.get();
    *alpha = stage.effectAlpha.get();
    *width = stage.pixelWidth;
    *height = stage.pixelHeight;
    return 0;
  }
  if (stage.bitmap) {
    *bitmap = stage.bitmap.get();
    *mask = stage.mask.get();
    *alpha = stage.alpha.get();
    *width = stage.pixelWidth;
    *height = stage.pixelHeight;
    return 0;
  }
  if (layer.type == QZ_LAYER_BRUSH || layer.type == QZ_LAYER_BRUSHPART) {
    const qzBrush* brush = FindShownBrush(layer.id);
    if (!brush || !brush->bitmap) return layer.id.handle ? kErrObjectNotFound : kErrCouldNotFindBrush;
    *bitmap = brush->bitmap.get();
    *mask = brush->mask.get();
    *alpha = brush->alpha.get();
    *width = brush->width;
    *height = brush->height;
    return 0;
  }
  if (layer.type != QZ_LAYER_BGPICPART) return kErrWrongUsage;
  const qzBGPic* b = FindShownBGPic(layer.id);
  if (!b) return layer.id.handle ? kErrObjectNotFound : kErrCouldNotFindBGPic;
  *bitmap = b->loaded.bitmap.get();
  *mask = b->loaded.mask.get();
  *alpha = b->loaded.alpha.get();
  *width = b->loadedWidth;
  *height = b->loadedHeight;
  return 0;
}

bool GetSpriteFrame(const qzSprite* sprite, int32_t index, const qzBitmap** bitmap, const qzPlane** mask,
                    const qzPlane** alpha) {
  if (!sprite || index < 0) return false;
  if (!sprite->links.empty()) {
    // The frames of a link are its sprites' frames one after another; linked sprites are never links themselves.
    for (const qzSprite* s : sprite->links) {
      if (!s || !s->links.empty()) return false;
      if (index < s->frameCount) return GetSpriteFrame(s, index, bitmap, mask, alpha);
      index -= s->frameCount;
    }
    return false;
  }
  if (index >= sprite->frameCount || static_cast<size_t>(index) >= sprite->frames.size()) return false;
  const qzImageSet& frame = sprite->frames[static_cast<size_t>(index)];
  *bitmap = frame.bitmap.get();
  *mask = frame.mask.get();
  *alpha = frame.alpha.get();
  return true;
}

bool RectOverlapsSprites(const qzBGPic* bgpic, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!bgpic) return false;
  const int32_t x2 = ClampToInt32(int64_t{x} + width - 1), y2 = ClampToInt32(int64_t{y} + height - 1);
  for (const qzSpriteNode* n = bgpic->sprites; n; n = n->next) {
    if (RectsOverlap(n->x, n->y, ClampToInt32(int64_t{n->x} + n->width - 1),
                     ClampToInt32(int64_t{n->y} + n->height - 1), x, y, x2, y2))
      return true;
  }
  return false;
}

bool IsBGPicShownByLayers(const qzBGPic* bgpic) {
  // Only the layers of a BGPic that is kept count: one the script still has, one a display shows, or one that such
  // a layer shows in turn. A freed BGPic that shows itself, or a ring of freed BGPics, would otherwise keep itself.
  try {
    std::map<std::pair<int32_t, uintptr_t>, const qzBGPic*> byId;
    std::set<const qzBGPic*> seen;
    std::vector<const qzBGPic*> kept;
    for (const qzBGPic* b = BGPicList(); b; b = b->next) {
      byId.emplace(std::make_pair(b->id.number, b->id.handle), b);
      if ((!b->detached || DisplayShowingBGPic(b)) && seen.insert(b).second) kept.push_back(b);
    }
    for (size_t i = 0; i < kept.size(); ++i) {
      for (const qzLayer* layer : kept[i]->layers) {
        if (!layer || layer->type != QZ_LAYER_BGPICPART) continue;
        if (layer->id == bgpic->id) return true;
        const auto shown = byId.find(std::make_pair(layer->id.number, layer->id.handle));
        if (shown != byId.end() && seen.insert(shown->second).second) kept.push_back(shown->second);
      }
    }
    return false;
  } catch (const std::bad_alloc&) {
    return true;  // kept rather than freed under a layer that may still show it
  }
}

int RepointBGPicLayers(const qzBGPic* from, const qzObjectId& to) {
  const qzObjectId old = from->id;
  int count = 0;
  ForEachLayer([&](qzLayer& layer) {
    if (layer.type != QZ_LAYER_BGPICPART || !(layer.id == old)) return;
    layer.id = to;
    ++count;
  });
  return count;
}

bool IsObjectShownByLayers(int32_t type, const qzObjectId& id, const void* record) {
  bool shown = false;
  ForEachLayer([&](const qzLayer& layer) { shown = shown || LayerShows(layer, type, id, record); });
  return shown;
}

int RepointObjectLayers(int32_t type, const qzObjectId& id, const void* record, uintptr_t handle) {
  int count = 0;
  ForEachLayer([&](qzLayer& layer) {
    if (!LayerShows(layer, type, id, record)) return;
    // A layer keeps the clip region record itself: it is only counted.
    if (type != QZ_OBJECT_CLIPREGION) layer.id = {0, handle};
    ++count;
  });
  return count;
}

int32_t FindLayerIndexByName(const qzOutputRecord* bgpic, const char* name) {
  if (!bgpic || !name) return 0;
  for (size_t i = 0; i < bgpic->layers.size(); ++i) {
    const qzLayer* layer = bgpic->layers[i];
    if (layer && !layer->name.empty() && layer->name == name) return static_cast<int32_t>(i + 1);
  }
  return 0;
}

void FreeAllLayers(qzBGPic* bgpic) {
  std::vector<qzLayer*> layers = std::move(bgpic->layers);
  bgpic->layers.clear();
  for (qzLayer* layer : layers) std::unique_ptr<qzLayer> owned(layer);
}

int RebuildAllLayers(qzVmState*, qzDisplay*, qzBGPic*) {
  // Scaled stages are made by the layer renderers; a layer without one is composed from its transformed stage.
  return 0;
}

int ResetLayerScaling(qzDisplay*, qzBGPic* bgpic) {
  for (qzLayer* layer : bgpic->layers)
    if (layer) layer->scalingStage = layer->transformedStage;
  return 0;
}

void ClearScreenSprites(qzBGPic* bgpic) {
  qzSpriteNode* node = bgpic->sprites;
  bgpic->sprites = nullptr;
  while (node) {
    std::unique_ptr<qzSpriteNode> owned(node);
    node = node->next;
  }
}

void EndLayeredSelection(qzDisplay* display, bool refresh) {
  if (!display || !display->bgpic) return;
  for (qzLayer* layer : display->bgpic->layers)
    if (layer) layer->deferred = 0;
  if (refresh && display->buffers) FlushOn(display, &display->buffers->dirtyRects);
}

void InstallCompositor() {
  qzCompositorHooks hooks;
  hooks.redraw = RedrawHook;
  hooks.redrawPart = RedrawPartHook;
  hooks.rectOverlapsSprites = RectOverlapsSprites;
  hooks.bgpicShownByLayers = IsBGPicShownByLayers;
  hooks.repointBGPicLayers = RepointBGPicLayers;
  hooks.freeBGPicLayers = [](qzBGPic* bgpic) {
    FreeAllLayers(bgpic);
    ClearScreenSprites(bgpic);
  };
  hooks.endLayeredSelection = EndLayeredSelection;
  hooks.rebuildAllLayers = RebuildAllLayers;
  hooks.resetLayerScaling = ResetLayerScaling;
  hooks.objectShownByLayers = IsObjectShownByLayers;
  hooks.repointObjectLayers = RepointObjectLayers;
  hooks.layerIndexByName = FindLayerIndexByName;
  InstallCompositorHooks(hooks);
}
