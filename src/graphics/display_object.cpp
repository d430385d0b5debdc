#include "graphics/display_object.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "graphics/bgpic.h"
#include "graphics/blit.h"
#include "graphics/brush.h"
#include "graphics/display.h"
#include "graphics/geometry.h"
#include "graphics/imageops.h"
#include "graphics/output_devices.h"
#include "graphics/placement.h"
#include "graphics/safeblt.h"
#include "platform/qzos.h"
#include "runtime/road/command_glue.h"
#include "vm/api.h"
#include "vm/number.h"
#include "vm/object.h"

namespace {

// Objects drawn on the current output go under the sprites and, with layers, recompose the rectangle.
constexpr uint32_t kObjectBlit = QZ_SAFEBLT_BACKGROUND | QZ_SAFEBLT_LAYER;

// No anims exist in this build: every anim is missing, as FindAnim answers for a missing one.
int AnimNotFound(const qzObjectId& id) {
  if (id.handle) return kErrObjectNotFound;
  SetErrorNumber(id.number);
  return kErrCouldNotFindAnim;
}

// A position moved back by an anchor offset: a script's far-off position stays far off instead of wrapping round.
int32_t MinusAnchor(int32_t v, int32_t offset) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{v} - offset, INT32_MIN, INT32_MAX));
}

bool IsIdentity(const qzLayerTransform& t) { return t.m0 == 1.0 && t.m1 == 0.0 && t.m2 == 0.0 && t.m3 == 1.0; }

int32_t Level(double v) {
  if (!(v > 0)) return 0;  // NaN too
  return v >= 255 ? 255 : static_cast<int32_t>(v);
}

// An anchor is a fraction of the object's size.
bool ReadAnchor(qzVmState* L, int table, const char* key, double* out) {
  double v = *out;
  if (!GetFieldNumber(L, table, key, &v)) return true;
  if (!(v >= 0.0 && v <= 1.0)) return false;
  *out = v;
  return true;
}

// A scale factor: any finite number but 0.
int ReadScale(qzVmState* L, int table, const char* key, double* out, bool* found) {
  if (!GetFieldNumber(L, table, key, out, found)) return 0;
  return *out == 0.0 || !std::isfinite(*out) ? kErrWrongUsage : 0;
}

// "insertpos": a layer number, or the name of a layer of the current output's BGPic.
int ReadInsertPosition(qzVmState* L, int table, qzLayerOptions* o) {
  VmPushString(L, "insertpos");
  VmGetTable(L, table);
  const int type = VmType(L, -1);
  if (type <= kVmTagNil) {
    VmSetTop(L, -2);
    return 0;
  }
  const qzOutputRecord* output = CurrentOutput();
  const auto layers = static_cast<int64_t>(output ? output->layers.size() : 0);
  int64_t position = 0;
  if (type == kVmTagNumber) {
    position = qzDoubleToInt32Clamped(VmToNumber(L, -1));
    VmSetTop(L, -2);
  } else if (type == kVmTagString) {
    const std::string name(VmToString(L, -1), VmStrLen(L, -1));
    VmSetTop(L, -2);
    const auto byName = CompositorHooks().layerIndexByName;
    position = output && byName ? byName(output, name.c_str()) : 0;
    if (position < 1) {
      SetErrorText(name.c_str());
      return kErrCannotFindLayer;
    }
  } else {
    VmSetTop(L, -2);
    return kErrWrongUsage;
  }
  if (position < 0) return kErrInvalidInsertPosition;
  position = std::min(position, layers + 1);
  o->insertpos = static_cast<int32_t>(position);
  if (position != 0 && position != layers + 1) o->needsLayer = 1;
  return 0;
}

// A mask of the size with every pixel visible; the bits past the width stay clear.
qzPlane* FullMask(int32_t width, int32_t height) {
  qzPlane* mask = AllocMaskPlane(width, height, 1);
  if (!mask) return nullptr;
  const auto whole = static_cast<size_t>(width / 8);
  const auto rest = static_cast<uint8_t>(0xFF00u >> (width % 8));
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = mask->data + static_cast<int64_t>(y) * mask->bytesPerRow;
    std::memset(row, 0xFF, whole);
    if (width % 8) row[whole] = rest;
  }
  return mask;
}

qzPlane* OpaqueAlpha(int32_t width, int32_t height) {
  qzPlane* alpha = AllocAlphaPlane(width, height, 1);
  if (!alpha) return nullptr;
  for (int32_t y = 0; y < height; ++y)
    std::memset(alpha->data + static_cast<int64_t>(y) * alpha->bytesPerRow, 0xFF, static_cast<size_t>(width));
  return alpha;
}

// A selected brush becomes ready to be drawn into: copy-on-write, and the plane that is the output made.
int PrepareBrush(qzDisplay* display, qzOutputRecord* output) {
  qzBrush* brush = nullptr;
  if (int rc = FindBrush(output->id, &brush, QZ_FIND_MODIFY)) return rc;
  qzDisplayBuffers& b = *display->buffers;
  if (display->outputMode == QZ_OUTPUT_MODE_MASK) {
    if (!brush->mask) {
      qzSharedPlane mask;
      try {
        mask = ShareMask(FullMask(brush->width, brush->height));
      } catch (const std::bad_alloc&) {
        return kErrOutOfMemory;
      }
      if (!mask) return kErrOutOfMemory;
      brush->mask = std::move(mask);
    }
    brush->alpha.reset();
    b.outMask = brush->mask.get();
    b.outAlpha = nullptr;
  } else if (display->outputMode == QZ_OUTPUT_MODE_ALPHA) {
    if (!brush->alpha) {
      qzSharedPlane alpha;
      try {
        alpha = ShareAlpha(OpaqueAlpha(brush->width, brush->height));
      } catch (const std::bad_alloc&) {
        return kErrOutOfMemory;
      }
      if (!alpha) return kErrOutOfMemory;
      brush->alpha = std::move(alpha);
    }
    // The mask goes, and with it the colour it was made from.
    brush->mask.reset();
    brush->transparentColor = QZ_NOTRANSPARENCY;
    b.outAlpha = brush->alpha.get();
    b.outMask = nullptr;
  }
  return 0;
}

// The images an object is drawn from, and their size.
struct SourceImages {
  const qzBitmap* bitmap = nullptr;
  const qzPlane* mask = nullptr;
  const qzPlane* alpha = nullptr;
  int32_t width = 0, height = 0;
};

int FindDisplayedObject(qzDisplay* display, const qzDisplayObjectRequest& rq, SourceImages* src, qzBGPic** bgpic,
                        int32_t* srcX, int32_t* srcY, int32_t* width, int32_t* height) {
  switch (rq.type) {
    case QZ_OBJECT_BRUSH:
    case QZ_OBJECT_BRUSHPART: {
      // A brush drawn while it is the output would be drawn into itself.
      if (display && IsBrushCurrentOutput(rq.id)) {
        if (int rc = EndSelectOutput(display)) return rc;
      }
      qzBrush* brush = nullptr;
      if (int rc = FindBrush(rq.id, &brush, 0)) return rc;
      if (!brush->bitmap) return kErrWrongUsage;  // still waiting for its bitmap
      *src = {brush->bitmap.get(), brush->mask.get(), brush->alpha.get(), brush->width, brush->height};
      if (rq.type == QZ_OBJECT_BRUSH) {
        *srcX = *srcY = 0;
        *width = brush->width;
        *height = brush->height;
      }
      return 0;
    }
    case QZ_OBJECT_ANIM: {
      const qzOutputRecord* output = display ? CurrentOutput() : nullptr;
      if (output && output->kind == QZ_OUTPUT_ANIMFRAME && output->id == rq.id && output->frame == rq.frame &&
          display->outputMode != QZ_OUTPUT_MODE_DISPLAY) {
        if (int rc = EndSelectOutput(display)) return rc;
      }
      return AnimNotFound(rq.id);
    }
    case QZ_OBJECT_BGPICPART: {
      if (rq.id.number == -1 && rq.id.handle == 0) {
        if (!display || !display->bgpic) return kErrWrongUsage;
        *bgpic = display->bgpic;
      } else if (int rc = FindBGPic(rq.id, bgpic, 0)) {
        return rc;
      }
      const qzBGPic* b = *bgpic;
      if (!b->displaySize.bitmap) return kErrWrongUsage;
      *src = {b->displaySize.bitmap.get(), b->displaySize.mask.get(), b->displaySize.alpha.get(), b->displayWidth,
              b->displayHeight};
      return 0;
    }
    default: return kErrWrongUsage;
  }
}

// Whether the output is a selected object (not the display, a layered BGPic selection or the double buffer).
bool IsSelectedObject(const qzDisplay* display) {
  const int32_t mode = display->outputMode;
  return !display->doubleBuffer &&
         (mode == QZ_OUTPUT_MODE_BITMAP || mode == QZ_OUTPUT_MODE_MASK || mode == QZ_OUTPUT_MODE_ALPHA);
}

// The first drawing into a selected object prepares it (a plane made, another freed, a copy for the layers). It
// runs once the temporary images exist, so that a drawing refused for want of them leaves the object as it was.
int PrepareSelected(const qzDisplay* display) { return IsSelectedObject(display) ? PrepareOutputForDrawing() : 0; }

}  // namespace

int ParseDisplayOptions(qzVmState* L, int argIndex, int32_t sourceWidth, int32_t sourceHeight, int32_t defaultWidth,
                        int32_t defaultHeight, int defaultSmooth, qzLayerTransform* t, qzLayerOptions* o, int flags) {
  if (flags & QZ_DISPOPT_RESET) {
    ResetTransform(t);
    t->width = defaultWidth;
    t->height = defaultHeight;
    t->smoothscale = (flags & QZ_DISPOPT_SMOOTH_ROTATED) ? 0 : defaultSmooth;
    if (o) *o = qzLayerOptions{};
  }
  // Only a last argument is an options table.
  if (!L || argIndex < 1 || VmGetTop(L) != argIndex) return 0;
  const int a = argIndex;
  if (VmType(L, a) != kVmTagTable) {
    if (VmType(L, a) <= kVmTagNil || !(flags & QZ_DISPOPT_TABLE_REQUIRED)) return 0;
    SetErrorNumber(a);
    return kErrTableExpectedInArgument;
  }

  double quad[4];
  if (GetFieldQuad(L, a, "transform", quad)) {
    if (quad[0] == 0.0 || quad[3] == 0.0) return kErrWrongUsage;
    for (int i = 0; i < 4; ++i) {
      if (!std::isfinite(quad[i])) return kErrWrongUsage;
      t->transform[i] = quad[i];
    }
    t->transformGiven = 1;
    t->m0 = quad[0];
    t->m1 = quad[1];
    t->m2 = quad[2];
    t->m3 = quad[3];
  } else {
    bool scaleX = false, scaleY = false;
    if (int rc = ReadScale(L, a, "scalex", &t->scalex, &scaleX)) return rc;
    if (int rc = ReadScale(L, a, "scaley", &t->scaley, &scaleY)) return rc;
    if (!scaleX && !scaleY && !(flags & QZ_DISPOPT_NO_SIZE)) {
      GetFieldInt(L, a, "width", &t->width);
      GetFieldInt(L, a, "height", &t->height);
      // 0 stands for the object's own size on that axis; a negative size is none.
      if (t->width < 0 || t->height < 0) return kErrWidthHeightMustBePositive;
      if (t->width == KEEPASPRAT || t->height == KEEPASPRAT) {
        int32_t w = t->width ? t->width : sourceWidth, h = t->height ? t->height : sourceHeight;
        if (int rc = ResolveKeepAspectSize(sourceWidth, sourceHeight, &w, &h)) return rc;
        t->width = w;
        t->height = h;
      }
    }
    if (!(flags & QZ_DISPOPT_NO_ROTATE)) {
      int32_t rotate = 0;
      if (GetFieldInt(L, a, "rotate", &rotate)) {
        t->rotate = rotate % 360;
        if ((flags & QZ_DISPOPT_SMOOTH_ROTATED) && t->rotate != 0) t->smoothscale = defaultSmooth;
      }
    }
    double m[4];
    ComputeTransformMatrix(m, t->width, t->height, sourceWidth, sourceHeight, t->scalex, t->scaley, t->rotate);
    t->m0 = m[0];
    t->m1 = m[1];
    t->m2 = m[2];
    t->m3 = m[3];
  }
  int32_t smooth = 0;
  if (GetFieldInt(L, a, "smoothscale", &smooth)) t->smoothscale = smooth != 0;
  if (!ReadAnchor(L, a, "anchorx", &t->anchorx) || !ReadAnchor(L, a, "anchory", &t->anchory)) return kErrWrongUsage;

  if (!o) return 0;
  int32_t hidden = 0;
  if (GetFieldInt(L, a, "hidden", &hidden)) o->hidden = hidden != 0;
  double level = 0;
  if (GetFieldNumberOrPercent(L, a, "transparency", 255, false, &level, nullptr)) o->transparency = Level(level);
  if (GetFieldNumberOrPercent(L, a, "tint", 255, false, &level, nullptr)) o->tint = Level(level);
  GetFieldUnsigned(L, a, "tintcolor", &o->tintcolor);
  if (int rc = ReadInsertPosition(L, a, o)) return rc;
  if (o->hidden || o->transparency || o->tint) o->needsLayer = 1;
  // One character more than a name may have shows a name that is too long.
  char name[sizeof o->name + 1] = {};
  if (GetFieldStringInto(L, a, "name", name)) {
    if (std::strlen(name) >= sizeof o->name) return kErrNameTooLong;
    std::memcpy(o->name, name, sizeof o->name);
  }
  return 0;
}

void ParseXYTable(qzVmState* L, int argIndex, int32_t* x, int32_t* y) {
  *x = *y = QZ_BGPIC_DEFAULT_POSITION;
  if (!L || VmGetTop(L) < argIndex || VmType(L, argIndex) != kVmTagTable) return;
  GetFieldInt(L, argIndex, "x", x);
  GetFieldInt(L, argIndex, "y", y);
}

int DisplayObjectCore(const qzDisplayObjectRequest& rq) {
  // Re-rendering and rebuilding layers belong to the layer engine.
  if (rq.flags & (QZ_DOBJ_REBUILD | QZ_DOBJ_RERENDER)) return AddObjectLayer({});
  qzDisplay* display = CurrentDisplay();

  // 1. The object and its size.
  SourceImages src;
  qzBGPic* bgpic = nullptr;
  int32_t srcX = rq.srcX, srcY = rq.srcY, width = rq.width, height = rq.height;
  if (int rc = FindDisplayedObject(display, rq, &src, &bgpic, &srcX, &srcY, &width, &height)) return rc;
  // 2.
  if (width < 1 || height < 1) return kErrWidthHeightMustBePositive;
  if (!display || !display->buffers || !CurrentOutput()) return kErrWrongUsage;

  // 3. The options.
  qzLayerTransform t{};
  qzLayerOptions options{};
  if (rq.transform) {
    t = *rq.transform;
    if (rq.options) options = *rq.options;
  } else if (rq.vm && rq.optionsArg > 0) {
    // A BGPic part's last argument may also be the layers switch.
    const int flags = QZ_DISPOPT_RESET | (rq.type == QZ_OBJECT_BGPICPART ? 0 : QZ_DISPOPT_TABLE_REQUIRED);
    if (int rc = ParseDisplayOptions(rq.vm, rq.optionsArg, width, height, 0, 0, 0, &t, &options, flags)) return rc;
  } else {
    ResetTransform(&t);
  }

  // 4. Positions: a position constant places the object inside the output (or its clip region) whatever the
  // anchor; a plain coordinate is where the anchor point goes.
  int32_t x = ResolveXPosition(rq.x, width, 0, t.anchorx);
  int32_t y = ResolveYPosition(rq.y, height, 0, t.anchory);
  srcX = ResolveXPosition(srcX, width, src.width, 0.0);
  srcY = ResolveYPosition(srcY, height, src.height, 0.0);
  if (rq.type == QZ_OBJECT_BGPICPART) {
    if (rq.x == -1) x = srcX;
    if (rq.y == -1) y = srcY;
  }
  // 5.
  if (srcX < 0 || srcY < 0) return kErrNegativeCoordinates;
  if (srcX >= src.width || srcY >= src.height) return kErrCoordinatesOutOfRange;
  width = std::min(width, src.width - srcX);
  height = std::min(height, src.height - srcY);

  // 7. A BGPic part's pixels.
  const qzBitmap* pixels = src.bitmap;
  const qzPlane* mask = src.mask;
  const qzPlane* alpha = src.alpha;
  int32_t pixelsWidth = src.width, pixelsHeight = src.height;
  qzBitmapPtr composedOwned;
  if (rq.type == QZ_OBJECT_BGPICPART) {
    if (rq.withLayers) {
      const qzBitmap* composed = nullptr;
      if (int rc = ComposeBGPicPart(bgpic, srcX, srcY, width, height, &composed, &composedOwned)) return rc;
      pixels = composed;
      mask = alpha = nullptr;
      pixelsWidth = std::min(composed->width, src.width);
      pixelsHeight = std::min(composed->height, src.height);
    }
    if (rq.picture) {
      *rq.picture = qzObjectPicture{};
      if (int rc = PrepareSelected(display)) return rc;
      if (rq.withLayers) return 0;
      if (srcX == 0 && srcY == 0 && width == src.width && height == src.height) {
        rq.picture->bitmap = pixels;
        return 0;
      }
      qzBitmap* b = nullptr;
      qzPlane* m = nullptr;
      qzPlane* a = nullptr;
      if (int rc = CopyImage(pixels, nullptr, nullptr, srcX, srcY, width, height, &b, &m, &a)) return rc;
      rq.picture->owned.reset(b);
      rq.picture->bitmap = b;
      return 0;
    }
  }

  const qzOutputRecord* output = CurrentOutput();
  const int32_t anchorDx = static_cast<int32_t>(width * t.anchorx);
  const int32_t anchorDy = static_cast<int32_t>(height * t.anchory);

  // 8. With layers the object becomes a layer; brushes and BGPic parts are read from their source by id, only a
  // part composed with its layers is copied for the layer to own.
  if (display->layersOn) {
    qzObjectLayerRequest layer;
    layer.type = rq.type;
    layer.id = bgpic ? bgpic->id : rq.id;
    layer.srcX = srcX;
    layer.srcY = srcY;
    layer.x = x;
    layer.y = y;
    layer.width = width;
    layer.height = height;
    layer.transform = &t;
    layer.options = &options;
    layer.flags = rq.flags;
    if (rq.type == QZ_OBJECT_BGPICPART && rq.withLayers) {
      qzBitmap* b = nullptr;
      qzPlane* m = nullptr;
      qzPlane* a = nullptr;
      if (int rc = CopyImage(pixels, nullptr, nullptr, srcX, srcY, width, height, &b, &m, &a)) return rc;
      layer.bitmap.reset(b);
    }
    if (int rc = PrepareSelected(display)) return rc;
    if (int rc = AddObjectLayer(std::move(layer))) return rc;
    const bool plain = IsIdentity(t) && !(rq.flags & QZ_DOBJ_FORCE_LAYER) && !options.needsLayer;
    if (!plain) return 0;
    x = MinusAnchor(x, anchorDx);
    y = MinusAnchor(y, anchorDy);
    // A layered BGPic selection recomposes what it collected when it ends.
    if (display->outputMode == QZ_OUTPUT_MODE_BGPIC) {
      AddRectToList(&display->buffers->dirtyRects, x, y, width, height);
      return 0;
    }
    // Scaled layers are shown by the compositor alone.
    if (display->layerScale && display->scaleWidth && display->scaleHeight &&
        (display->scaleX != 1.0 || display->scaleY != 1.0))
      return 0;
    SAFEBLT(pixels, srcX, srcY, display->buffers->outBitmap, x, y, width, height, pixelsWidth, pixelsHeight,
            output->displayWidth, output->displayHeight, kObjectBlit, mask, alpha, output->clipRegion);
    return 0;
  }

  // Without layers a transform makes temporary images, placed so that the anchor point stays on (x, y).
  qzBitmapPtr turned;
  qzPlanePtr turnedMask, turnedAlpha;
  if (!IsIdentity(t)) {
    qzBitmap* b = nullptr;
    qzPlane* m = nullptr;
    qzPlane* a = nullptr;
    int32_t nx = 0, ny = 0, nw = 0, nh = 0;
    if (int rc = ApplyImageTransform(pixels, mask, alpha, srcX, srcY, MinusAnchor(x, anchorDx),
                                     MinusAnchor(y, anchorDy), width, height, &t, &b, &m, &a, &nx, &ny, &nw, &nh))
      return rc;
    turned.reset(b);
    turnedMask.reset(m);
    turnedAlpha.reset(a);
    if (!b || nw < 1 || nh < 1) return 0;  // nothing left to draw
    pixels = b;
    mask = m;
    alpha = a;
    srcX = srcY = 0;
    x = nx;
    y = ny;
    pixelsWidth = width = nw;
    pixelsHeight = height = nh;
  } else {
    x = MinusAnchor(x, anchorDx);
    y = MinusAnchor(y, anchorDy);
  }
  // 9.
  if (int rc = PrepareSelected(display)) return rc;
  SAFEBLT(pixels, srcX, srcY, display->buffers->outBitmap, x, y, width, height, pixelsWidth, pixelsHeight,
          output->displayWidth, output->displayHeight, kObjectBlit, mask, alpha, output->clipRegion);
  return 0;
}

int AddObjectLayer(qzObjectLayerRequest request) {
  if (const auto add = CompositorHooks().addObjectLayer) return add(&request);
  // The request and the images it holds go when it does.
  qzosConsoleWrite(2, "Layers are not available in this build.\n");
  return kErrNotSupportedOnPlatform;
}

int ComposeBGPicPart(qzBGPic* bgpic, int32_t x, int32_t y, int32_t width, int32_t height, const qzBitmap** bitmap,
                     qzBitmapPtr* allocated) {
  qzDisplay* display = CurrentDisplay();
  const bool own = display && display->bgpic == bgpic && display->buffers && display->buffers->composed &&
                   display->buffers->background && !display->layerScale;
  qzBitmap* target = nullptr;
  const qzBitmap* background = nullptr;
  if (own) {
    target = display->buffers->composed.get();
    background = display->buffers->background.get();
  } else {
    allocated->reset(AllocBitmap(bgpic->displayWidth, bgpic->displayHeight));
    if (!*allocated) return kErrOutOfMemory;
    target = allocated->get();
    FillBitmapRect(target, 0, 0, target->width, target->height, 0);
    background = bgpic->current.bitmap.get();
  }
  if (const auto redraw = CompositorHooks().redraw) {
    redraw(display, bgpic, background, target, x, y, width, height);
  } else if (background && background != target) {
    // Without the compositor a BGPic is its background.
    const int32_t w = std::min({width, background->width - x, target->width - x});
    const int32_t h = std::min({height, background->height - y, target->height - y});
    if (w > 0 && h > 0 && x >= 0 && y >= 0) BLTBITMAP(background, x, y, target, x, y, w, h);
  }
  *bitmap = target;
  return 0;
}

int PrepareOutputForDrawing() {
  qzDisplay* display = CurrentDisplay();
  if (!display || !display->buffers || !IsSelectedObject(display)) return 0;
  qzOutputRecord* output = CurrentOutput();
  if (!output || output == display->buffers->doubleBufferRecord.get() || output->modified) return 0;
  switch (output->kind) {
    case QZ_OUTPUT_BITMAP:
      if (int rc = PrepareBrush(display, output)) return rc;
      break;
    case QZ_OUTPUT_ANIMFRAME: return AnimNotFound(output->id);
    case QZ_OUTPUT_BGPIC: {
      qzBGPic* bgpic = nullptr;
      if (int rc = FindBGPic(output->id, &bgpic, QZ_FIND_MODIFY)) return rc;
      break;
    }
    default: return kErrWrongUsage;
  }
  output->modified = 1;
  return 0;
}

int DetachObjectFromLayers(int32_t type, const qzObjectId& id, qzObjectCopyCallback copy, void* record,
                           uintptr_t* newHandle) {
  if (!IsObjectUsedByLayers(type, id)) return 0;
  qzObjectId copyId{0, 1};
  if (int rc = copy(record, &copyId)) return rc;
  ReplaceLayerObjectRefs(type, id, copyId.handle);
  if (newHandle) *newHandle = copyId.handle;
  return 0;
}

bool IsObjectUsedByLayers(int32_t type, const qzObjectId& id, const void* record) {
  const auto shown = CompositorHooks().objectShownByLayers;
  return shown && shown(type, id, record);
}

bool ReplaceLayerObjectRefs(int32_t type, const qzObjectId& id, uintptr_t handle, const void* record) {
  const auto repoint = CompositorHooks().repointObjectLayers;
  return repoint && repoint(type, id, record, handle) > 0;
}
