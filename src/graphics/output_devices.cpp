/*
 * Redirects a display's drawing to a back buffer, a brush or a BGPic, and brings it back. The
 * state lives in the display and its buffers: outputMode says what kind of target is active, and
 * outBitmap, outMask and outAlpha are plain pointers into images owned elsewhere. Selecting an
 * output suspends an active double buffer, and EndSelectOutput resumes it, restores the saved text
 * state and refreshes the stages of a BGPic that was drawn into. FlipDoubleBuffer copies back to
 * front and shows it, and StopDoubleBuffer hands the last picture to the display's own bitmaps.
 */
#include "graphics/output_devices.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "graphics/bgpic.h"
#include "graphics/blit.h"
#include "graphics/brush.h"

namespace {

// Gives null when the allocation fails, which callers must check before they replace a buffer.
qzBitmapPtr BlackBitmap(int32_t w, int32_t h) {
  qzBitmapPtr b(AllocBitmap(w, h));
  if (b) FillBitmapRect(b.get(), 0, 0, w, h, 0);
  return b;
}

// What a selection stops: BeginDoubleBuffer names the selection in its error.
int RefuseWhileSelected(const qzDisplay* display) {
  switch (display->outputMode) {
    case QZ_OUTPUT_MODE_BGPIC: return kErrSelectBGPicActive;
    case QZ_OUTPUT_MODE_MASK: return kErrSelectMaskActive;
    case QZ_OUTPUT_MODE_ALPHA: return kErrSelectAlphaChannelActive;
    case QZ_OUTPUT_MODE_BITMAP: {
      // An active double buffer also runs in bitmap mode, but it is not a selection.
      if (display->doubleBuffer) return 0;
      const qzOutputRecord* selected = display->buffers->selected;
      const int32_t kind = selected ? selected->kind : QZ_OUTPUT_BITMAP;
      if (kind == QZ_OUTPUT_ANIMFRAME) return kErrSelectAnimActive;
      if (kind == QZ_OUTPUT_BGPIC) return kErrSelectBGPicActive;
      return kErrSelectBrushActive;
    }
    default: return 0;
  }
}

// The object a selection draws into: its record, the images drawing reaches and its size.
struct SelectTarget {
  // The shared handles keep the images alive while a selection is being set up. The object is a
  // qzBrush or a qzBGPic, depending on the kind that was asked for.
  void* object = nullptr;
  qzImageSet images;
  int32_t width = 0, height = 0;
};

// Fills *t only on success; otherwise it returns the error code and leaves *t alone.
int FindSelectTarget(int32_t kind, const qzObjectId& id, SelectTarget* t) {
  switch (kind) {
    case QZ_OUTPUT_BITMAP: {
      qzBrush* brush = nullptr;
      if (int rc = FindBrush(id, &brush, 0)) return rc;
      if (!brush->bitmap) return kErrWrongUsage;  // still waiting for its bitmap
      *t = {brush, {brush->bitmap, brush->mask, brush->alpha}, brush->width, brush->height};
      return 0;
    }
    case QZ_OUTPUT_ANIMFRAME:
      // No anims exist yet, so every anim is missing.
      if (id.handle) return kErrObjectNotFound;
      SetErrorNumber(id.number);
      return kErrCouldNotFindAnim;
    case QZ_OUTPUT_BGPIC: {
      qzBGPic* bgpic = nullptr;
      if (int rc = FindBGPic(id, &bgpic, 0)) return rc;
      // A BGPic that a display is showing cannot be selected this way; SelectBGPicOutput reaches
      // it through layers instead.
      if (DisplayShowingBGPic(bgpic)) return kErrModifyDisplayBGPic;
      if (!bgpic->loaded.bitmap) return kErrWrongUsage;
      *t = {bgpic, bgpic->loaded, bgpic->loadedWidth, bgpic->loadedHeight};
      return 0;
    }
    default: return kErrWrongUsage;
  }
}

// A BGPic drawn into through its loaded stage: the stages that share the loaded bitmap take its planes where they
// have none, and stages with bitmaps of their own are made again from it. Nothing changes when a rescale fails.
int UpdateStagesFromLoaded(qzBGPic* bgpic) {
  const qzImageSet& loaded = bgpic->loaded;
  const qzBitmap* loadedBitmap = loaded.bitmap.get();
  const qzBitmap* displayBitmap = bgpic->displaySize.bitmap.get();
  const qzBitmap* currentBitmap = bgpic->current.bitmap.get();
  // Sharing is judged by comparing bitmap addresses before anything is replaced. With loaded A,
  // display size B and current B, the display stage is remade and current then copies its handles;
  // with A, A and C, the display stage only takes planes and current is remade.
  const bool displayShares = displayBitmap == loadedBitmap;
  const bool currentOwn = currentBitmap != loadedBitmap && currentBitmap != displayBitmap;
  // Both rescales go into locals first, so an error in the second cannot leave one stage new and
  // the other old.
  qzImageSet newDisplay, newCurrent;
  if (!displayShares) {
    if (int rc = ScaleLoadedStage(*bgpic, bgpic->displayWidth, bgpic->displayHeight, 0, true, &newDisplay)) return rc;
  }
  if (currentOwn) {
    if (int rc = ScaleLoadedStage(*bgpic, bgpic->currentWidth, bgpic->currentHeight, 0, true, &newCurrent)) return rc;
  }
  auto takePlanes = [&](qzImageSet& stage) {
    if (!stage.mask) stage.mask = loaded.mask;
    if (!stage.alpha) stage.alpha = loaded.alpha;
  };
  if (displayShares) takePlanes(bgpic->displaySize);
  else bgpic->displaySize = std::move(newDisplay);
  if (currentOwn) bgpic->current = std::move(newCurrent);
  else if (currentBitmap == loadedBitmap || displayShares) takePlanes(bgpic->current);
  else bgpic->current = bgpic->displaySize;  // it held the display-size images, which were made again
  return 0;
}

// Only the flags change: the front and back bitmaps stay allocated, so EndSelectOutput can return
// to them with their contents.
void SuspendDoubleBuffer(qzDisplay* display) {
  if (!display->doubleBuffer) return;
  display->doubleBuffer = 0;
  display->doubleBufferSuspended = 1;
}

// Every front-buffer pixel takes the back-buffer pixel under its centre: the rule the window itself scales by, so a
// flipped frame and a refresh of the same picture look alike.
void ScaleToFront(const qzBitmap* back, qzBitmap* front) {
  std::vector<int64_t> column(static_cast<size_t>(front->width));
  // Holds the byte offset of the source pixel for each front column, worked out once for all rows.
  // From 4 pixels to 2, the columns are 1 and 3, so the offsets are 4 and 12. The index stays
  // below the back width because 2c + 1 is less than twice the front width. Pixels are taken to be
  // 4 bytes.
  for (int64_t c = 0; c < front->width; ++c) column[c] = (2 * c + 1) * back->width / (2 * int64_t{front->width}) * 4;
  for (int64_t r = 0; r < front->height; ++r) {
    const uint8_t* in = back->pixels + (2 * r + 1) * back->height / (2 * int64_t{front->height}) * back->bytesPerRow;
    uint8_t* out = front->pixels + r * front->bytesPerRow;
    for (int64_t c = 0; c < front->width; ++c) std::memcpy(out + c * 4, in + column[c], 4);
  }
}

}  // namespace

// The refusals come before any change, so a rejected call leaves the display as it was. Double
// buffering needs a BGPic without layers, sprites, mask or alpha.
int BeginDoubleBuffer(qzDisplay* display) {
  if (display->doubleBuffer) return kErrEndDoubleBufferingFirst;
  if (int rc = RefuseWhileSelected(display)) return rc;
  qzBGPic* bgpic = display->bgpic;
  if (display->layersOn || !bgpic->layers.empty()) return kErrLayersMustBeOff;
  if (bgpic->sprites) return kErrRemoveSpritesFirst;
  if (bgpic->current.mask || bgpic->current.alpha) return kErrTransparentDoubleBuffering;
  qzDisplayBuffers& b = *display->buffers;
  b.front.reset();
  b.back.reset();
  const int32_t w = bgpic->displayWidth, h = bgpic->displayHeight;
  // The front buffer is what the window shows: in auto-scale mode the window's size.
  const bool scaled = IsAutoScaled(display);
  qzBitmapPtr front = BlackBitmap(scaled ? display->scaleWidth : w, scaled ? display->scaleHeight : h);
  qzBitmapPtr back = BlackBitmap(w, h);
  if (!front || !back) return kErrOutOfMemory;
  try {
    if (!b.doubleBufferRecord) b.doubleBufferRecord = std::make_unique<qzOutputRecord>();
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  qzOutputRecord& record = *b.doubleBufferRecord;
  // The record is reused between sessions and wiped each time. It carries only the kind and size;
  // the bitmaps themselves belong to the display's buffers.
  record = qzOutputRecord{};
  record.kind = QZ_OUTPUT_BITMAP;
  record.currentWidth = record.displayWidth = record.loadedWidth = w;
  record.currentHeight = record.displayHeight = record.loadedHeight = h;
  b.front = std::move(front);
  b.back = std::move(back);
  // Drawing now lands in the back buffer. This pointer does not own it, so whatever replaces or
  // frees b.back while it is the target must also update outBitmap.
  b.outBitmap = b.back.get();
  b.outMask = b.outAlpha = nullptr;
  display->outputMode = QZ_OUTPUT_MODE_BITMAP;
  display->doubleBuffer = 1;
  return 0;
}

void ShowFrontBuffer(qzDisplay* display, bool fillBorders, uint32_t flags) {
  qzDisplayBuffers& b = *display->buffers;
  if (!b.front) return;
  const qzBGPic* bgpic = display->bgpic;
  if (IsAutoScaled(display)) {
    // In auto-scale mode the front buffer was made at the window's size, so it is copied one to
    // one.
    BlitToWindow(b.front.get(), 0, 0, display, 0, 0, display->scaleWidth, display->scaleHeight, flags);
    return;
  }
  const int32_t w = std::min(b.front->width, bgpic->displayWidth), h = std::min(b.front->height, bgpic->displayHeight);
  BlitToWindow(b.front.get(), 0, 0, display, 0, 0, w, h, flags);
  if (!fillBorders || display->autoScale || !b.background) return;
  const qzBitmap* bg = b.background.get();
  // Fills the area the front buffer does not reach from the background. For a background of
  // 800x600 and a front of 640x480, the right strip is 160x600 at x = 640 and the lower one
  // 640x120 at y = 480. The right strip takes the full height, so the corner is drawn once.
  if (bg->width > w) BlitToWindow(bg, w, 0, display, w, 0, bg->width - w, bg->height, flags);
  if (bg->height > h) BlitToWindow(bg, 0, h, display, 0, h, w, bg->height - h, flags);
}

int FlipDoubleBuffer(qzDisplay* display) {
  if (!display->doubleBuffer) return kErrDoubleBufferingNotActive;
  qzDisplayBuffers& b = *display->buffers;
  // Scaling is needed only when the sizes differ; otherwise a plain copy of the common area will
  // do. The back buffer is only read, so the next frame starts from the picture just shown.
  if (IsAutoScaled(display) && (b.back->width != b.front->width || b.back->height != b.front->height)) {
    ScaleToFront(b.back.get(), b.front.get());
  } else {
    BLTBITMAP(b.back.get(), 0, 0, b.front.get(), 0, 0, std::min(b.back->width, b.front->width),
              std::min(b.back->height, b.front->height));
  }
  ShowFrontBuffer(display, false, 0);
  qzosFlipDisplay(nullptr, display);
  return 0;
}

int StopDoubleBuffer(qzDisplay* display) {
  if (!display->doubleBuffer && !display->doubleBufferSuspended) return kErrDoubleBufferingNotActive;
  // A selection that suspended double buffering ends with it: its record and the text state it saved would
  // otherwise outlive it, with the display already drawing into itself.
  if (display->doubleBufferSuspended) EndSelectOutput(display, true);
  qzDisplayBuffers& b = *display->buffers;
  // The last back-buffer picture becomes the display's background, and this has to happen before
  // the buffers are freed below.
  if (b.back && b.background) {
    BLTBITMAP(b.back.get(), 0, 0, b.background.get(), 0, 0, std::min(b.back->width, b.background->width),
              std::min(b.back->height, b.background->height));
  }
  // An auto-scaled window is refreshed from the composed copy, which must hold the same picture.
  if (b.back && b.composed && IsAutoScaled(display)) {
    BLTBITMAP(b.back.get(), 0, 0, b.composed.get(), 0, 0, std::min(b.back->width, b.composed->width),
              std::min(b.back->height, b.composed->height));
  }
  b.front.reset();
  b.back.reset();
  // This pointed into the back buffer that was just freed.
  b.outBitmap = nullptr;
  b.outMask = b.outAlpha = nullptr;
  display->outputMode = QZ_OUTPUT_MODE_DISPLAY;
  display->doubleBuffer = display->doubleBufferSuspended = 0;
  return 0;
}

// Rebuilds both buffers at the present display size while a selection has them suspended; with
// none suspended it does nothing. The new buffers are black, so the earlier picture is lost.
// outBitmap is left alone because it belongs to the selection, and EndSelectOutput later reads the
// new back buffer from b.back.
int RemakeSuspendedDoubleBuffer(qzDisplay* display) {
  if (!display->doubleBufferSuspended) return 0;
  qzDisplayBuffers& b = *display->buffers;
  const qzBGPic* bgpic = display->bgpic;
  const int32_t w = bgpic->displayWidth, h = bgpic->displayHeight;
  const bool scaled = IsAutoScaled(display);
  qzBitmapPtr front = BlackBitmap(scaled ? display->scaleWidth : w, scaled ? display->scaleHeight : h);
  qzBitmapPtr back = BlackBitmap(w, h);
  if (!front || !back || !b.doubleBufferRecord) return kErrOutOfMemory;
  b.front = std::move(front);
  b.back = std::move(back);
  qzOutputRecord& record = *b.doubleBufferRecord;
  record.currentWidth = record.displayWidth = record.loadedWidth = w;
  record.currentHeight = record.displayHeight = record.loadedHeight = h;
  return 0;
}

// The back buffer is not touched, so drawing goes on undisturbed, but the window shows black until
// the next flip. If the allocation fails, the old front buffer stays in place.
int ResizeFrontBuffer(qzDisplay* display, int32_t width, int32_t height) {
  qzBitmapPtr front = BlackBitmap(width, height);
  if (!front) return kErrOutOfMemory;
  display->buffers->front = std::move(front);
  ShowFrontBuffer(display, false, 0);
  return 0;
}

// With clear set, the record is wiped before id and images are read, so neither may refer to parts
// of that same record.
void InitOutputDescriptor(qzOutputRecord* record, int32_t kind, void* object, int32_t frame, const qzObjectId* id,
                          const qzImageSet& images, int32_t width, int32_t height, bool clear) {
  if (clear) *record = qzOutputRecord{};
  if (id) record->id = *id;
  record->kind = kind;
  record->object = object;
  record->frame = frame;
  record->SetAllStages(images, width, height);
}

void SaveOutputTextState(qzDisplay* display, int32_t mode, int32_t width) {
  qzSavedTextState& saved = display->buffers->savedText;
  // Only the first save counts: a second call must not overwrite the display's real values with
  // those of a selection.
  if (saved.saved) return;
  saved.saved = 1;
  saved.layersOn = display->layersOn;
  // Layers stay on only for a layered BGPic selection; the other modes draw straight into one
  // image.
  if (mode != QZ_OUTPUT_MODE_BGPIC) display->layersOn = 0;
  saved.cursorX = display->cursorX;
  saved.cursorY = display->cursorY;
  saved.marginLeft = display->marginLeft;
  display->cursorX = display->cursorY = display->marginLeft = 0;
  saved.marginRight = display->marginRight;
  // The margin is the last column, inclusive: a width of 640 gives 639.
  display->marginRight = width - 1;
}

void RestoreOutputTextState(qzDisplay* display) {
  qzSavedTextState& saved = display->buffers->savedText;
  if (!saved.saved) return;
  display->layersOn = saved.layersOn;
  display->cursorX = saved.cursorX;
  display->cursorY = saved.cursorY;
  display->marginLeft = saved.marginLeft;
  display->marginRight = saved.marginRight;
  // Clearing the record lets the next selection save afresh and turns a repeated restore into a
  // no-op.
  saved = qzSavedTextState{};
}

int SelectOutput(int32_t kind, const qzObjectId& id, int32_t mode, int32_t frame, int32_t selmode) {
  qzDisplay* display = CurrentDisplay();
  if (!display || selmode < QZ_SELMODE_NORMAL || selmode > QZ_SELMODE_LAYERS) return kErrWrongUsage;
  qzDisplayBuffers& b = *display->buffers;
  const qzOutputRecord* record = b.selectRecord.get();
  // Selecting the same target again returns at once, so the cursor and margins set during the
  // selection survive.
  if (record && b.selected == record && display->outputMode == mode && record->kind == kind && record->frame == frame &&
      record->id == id)
    return 0;
  // Ends a running selection first. If that one had suspended a double buffer, the buffer becomes
  // active here and is suspended again below. Because this comes before the lookup, a target that
  // is not found still leaves the earlier selection ended.
  if (display->outputMode != QZ_OUTPUT_MODE_DISPLAY && !display->doubleBuffer) {
    if (int rc = EndSelectOutput(display)) return rc;
  }
  SelectTarget target;
  if (int rc = FindSelectTarget(kind, id, &target)) return rc;
  try {
    if (!b.selectRecord) b.selectRecord = std::make_unique<qzOutputRecord>();
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  InitOutputDescriptor(b.selectRecord.get(), kind, target.object, frame, &id, {}, target.width, target.height, true);
  // EndSelectOutput reads this flag to decide whether a BGPic's other stages need rebuilding.
  b.selectRecord->modified = 0;
  b.selected = b.selectRecord.get();
  SaveOutputTextState(display, mode, target.width);
  display->outputMode = mode;
  SuspendDoubleBuffer(display);
  const bool combo = mode == QZ_OUTPUT_MODE_BITMAP && selmode == QZ_SELMODE_COMBO;
  // Bitmap mode draws into the bitmap alone, and the combo setting adds the mask and alpha; mask
  // and alpha modes reach just their own plane. These are plain pointers and target's handles go
  // away on return, so the selected object must keep its images while it is selected.
  b.outBitmap = mode == QZ_OUTPUT_MODE_BITMAP ? target.images.bitmap.get() : nullptr;
  b.outMask = mode == QZ_OUTPUT_MODE_MASK || combo ? target.images.mask.get() : nullptr;
  b.outAlpha = mode == QZ_OUTPUT_MODE_ALPHA || combo ? target.images.alpha.get() : nullptr;
  return 0;
}

int SelectBGPicOutput(const qzObjectId* id, int32_t selmode) {
  qzDisplay* display = CurrentDisplay();
  if (!display || selmode < QZ_SELMODE_NORMAL || selmode > QZ_SELMODE_LAYERS) return kErrWrongUsage;
  // A named BGPic without layers is selected like a brush, through its loaded bitmap. The rest of
  // this method handles layered selection and calls without an id.
  if (id && selmode != QZ_SELMODE_LAYERS) return SelectOutput(QZ_OUTPUT_BGPIC, *id, QZ_OUTPUT_MODE_BITMAP, 0, selmode);
  qzDisplayBuffers& b = *display->buffers;
  if (selmode != QZ_SELMODE_LAYERS) {
    // The display's own BGPic is shown by it; the running selection has ended all the same, as for any other.
    if (display->outputMode != QZ_OUTPUT_MODE_DISPLAY && !display->doubleBuffer) EndSelectOutput(display);
    return kErrModifyDisplayBGPic;
  }
  qzBGPic* bgpic = display->bgpic;
  if (id) {
    if (int rc = FindBGPic(*id, &bgpic, 0)) return rc;
  }
  if (display->outputMode == QZ_OUTPUT_MODE_BGPIC && b.selected == bgpic) return 0;
  if (display->outputMode != QZ_OUTPUT_MODE_DISPLAY && !display->doubleBuffer) {
    if (int rc = EndSelectOutput(display)) return rc;
  }
  // This check has to follow EndSelectOutput, because an ordinary selection switches layersOn off
  // and only ending it brings the real value back.
  if (!display->layersOn) return kErrRequiresLayers;
  const qzDisplay* showing = DisplayShowingBGPic(bgpic);
  if (showing && showing != display) return kErrSelectBGPicDisplayFirst;
  // The list is allocated on first use and kept; later selections only reset its count.
  if (!b.dirtyRects.rects && !InitRectList(&b.dirtyRects, kRectListGrowth)) return kErrOutOfMemory;
  b.dirtyRects.count = 0;
  b.outBitmap = nullptr;
  b.outMask = b.outAlpha = nullptr;
  SaveOutputTextState(display, QZ_OUTPUT_MODE_BGPIC, bgpic->displayWidth);
  // Here the selection is the BGPic itself, not selectRecord, and EndSelectOutput tells the two
  // kinds apart by that.
  b.selected = bgpic;
  display->outputMode = QZ_OUTPUT_MODE_BGPIC;
  // Layers and double buffering exclude each other, so this is only for a consistent state.
  SuspendDoubleBuffer(display);
  return 0;
}

int EndSelectOutput(qzDisplay* display, bool noRefresh) {
  qzDisplayBuffers& b = *display->buffers;
  // The selection and mode are read before they are overwritten, since the steps below still need
  // them.
  qzOutputRecord* selected = b.selected;
  const int32_t mode = display->outputMode;
  b.selected = nullptr;
  b.outMask = b.outAlpha = nullptr;
  if (display->doubleBufferSuspended) {
    b.outBitmap = b.back.get();
    display->outputMode = QZ_OUTPUT_MODE_BITMAP;
    display->doubleBuffer = 1;
    display->doubleBufferSuspended = 0;
  } else {
    b.outBitmap = nullptr;
    display->outputMode = QZ_OUTPUT_MODE_DISPLAY;
  }
  if (mode == QZ_OUTPUT_MODE_BGPIC && selected && selected == display->bgpic) {
    // The compositor's hook, if there is one, finishes the layered drawing and is told whether to
    // refresh. Without it the collected rectangles are dropped.
    if (const auto end = CompositorHooks().endLayeredSelection) end(display, !noRefresh);
    else b.dirtyRects.count = 0;
  }
  // The stages are brought up to date on the resumed double buffer's path too, or what was drawn would be missing
  // from every other use of the BGPic.
  int rc = 0;
  // Only a BGPic selected through selectRecord and marked as modified needs this. Its object
  // pointer was stored from a qzBGPic*, which makes the cast back valid.
  if (selected && selected == b.selectRecord.get() && selected->kind == QZ_OUTPUT_BGPIC && selected->modified &&
      selected->object)
    rc = UpdateStagesFromLoaded(static_cast<qzBGPic*>(selected->object));
  // Runs even when the stage update failed: the selection is over either way, and the error is
  // only reported.
  RestoreOutputTextState(display);
  return rc;
}
