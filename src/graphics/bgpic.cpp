/*
 * Keeps the global list of background pictures and creates, loads, copies, scales and frees its
 * records. Each record holds its images in a loaded, a display-size and a current stage, which
 * share the same images until scaling separates them; scaled stages are made from the loaded one.
 * Creation paths prepare the images first and then go through CreateBGPicRecord, which appends to
 * the list. A picture still shown by a display or a layer when it is freed turns detached and
 * stays listed until FreeOrphanedBGPics finds it unused. The layer engine is reached only through
 * the compositor hooks, which may be null.
 */
#include "graphics/bgpic.h"

#include <new>
#include <utility>
#include <vector>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "base/memory.h"
#include "graphics/bitmap.h"
#include "graphics/blit.h"
#include "graphics/display.h"
#include "graphics/imageops.h"
#include "graphics/picture_load.h"
#include "graphics/placement.h"
#include "graphics/transform.h"
#include "platform/display.h"

namespace {

// The BGPic list. Records are owned by the list: made with make_unique, released into it, and taken back into an
// owner when they leave it.
qzBGPic* gBGPicHead = nullptr;
// Stays null until SetBGPicButtonsFreer is called, and records are then destroyed without this
// step.
qzBGPicButtonsFreer gButtonsFreer = nullptr;

// Destroying a record: its layers and on-screen sprites go first (the layer engine owns them), then the record with
// its images.
struct BGPicDestroyer {
  // The local owner deletes the record only when the function ends, so both hooks still see its
  // images, layers and buttons. By then UnlinkBGPic has taken the record out of the list, so list
  // walks made by a hook do not meet it.
  void operator()(qzBGPic* record) const {
    std::unique_ptr<qzBGPic> owned(record);
    if (record->buttons && gButtonsFreer) gButtonsFreer(record);
    const qzCompositorHooks& hooks = CompositorHooks();
    if ((!record->layers.empty() || record->sprites) && hooks.freeBGPicLayers) hooks.freeBGPicLayers(record);
  }
};
using BGPicOwner = std::unique_ptr<qzBGPic, BGPicDestroyer>;

// Walks to the end, so the list keeps creation order. Nothing here allocates, so an append cannot
// fail once the record is built.
void AppendBGPic(std::unique_ptr<qzBGPic> record) {
  qzBGPic** tail = &gBGPicHead;
  while (*tail) tail = &(*tail)->next;
  *tail = record.release();
}

// The result owns the record: a caller that ignores it destroys the record at the end of that
// statement. A record that is not in the list gives an empty owner and nothing is destroyed.
BGPicOwner UnlinkBGPic(qzBGPic* record) {
  for (qzBGPic** p = &gBGPicHead; *p; p = &(*p)->next) {
    if (*p == record) {
      *p = record->next;
      record->next = nullptr;
      return BGPicOwner(record);
    }
  }
  return {};
}

// Whether a layer shows the BGPic as its picture (a BGPICPART layer); without the layer engine none does.
bool ShownByLayer(const qzBGPic* bgpic) {
  const qzCompositorHooks& hooks = CompositorHooks();
  return hooks.bgpicShownByLayers && hooks.bgpicShownByLayers(bgpic);
}

}  // namespace

void SetBGPicButtonsFreer(qzBGPicButtonsFreer freer) { gButtonsFreer = freer; }

// Copy-on-write: the layers that show the BGPic get a copy of their own under an automatic id, detached so that
// the reaper frees it once no layer shows it any more; the BGPic itself is then free to change. A failed copy
// re-points nothing.
int DetachBGPicFromLayers(const qzBGPic* bgpic) {
  // With no layer showing the picture there is nothing to preserve, which spares the copy.
  if (!ShownByLayer(bgpic)) return 0;
  qzObjectId automatic = QZ_AUTOMATIC_ID;
  qzBGPic* copy = nullptr;
  if (int rc = CloneBGPic(*bgpic, &automatic, &copy)) return rc;
  // Being detached hides the copy from FindBGPic unless QZ_FIND_DETACHED is given, even if a
  // script asks for its id.
  copy->detached = 1;
  if (const auto repoint = CompositorHooks().repointBGPicLayers) repoint(bgpic, copy->id);
  return 0;
}

qzBGPic* BGPicList() { return gBGPicHead; }

// The flags decide what a match means: detached records are passed over unless asked for, and a
// lookup for modification refuses a locked record and first gives the showing layers their own
// copy. That last step can fail, and *out is then left unset.
int FindBGPic(const qzObjectId& id, qzBGPic** out, int flags) {
  for (qzBGPic* b = gBGPicHead; b; b = b->next) {
    if (!(b->id == id)) continue;
    if (b->detached && !(flags & QZ_FIND_DETACHED)) continue;
    if ((flags & QZ_FIND_MODIFY) && b->locked) return kErrObjectLocked;
    if ((flags & QZ_FIND_MODIFY) && !(flags & QZ_FIND_NO_COPY_ON_WRITE))
      if (int rc = DetachBGPicFromLayers(b)) return rc;
    *out = b;
    return 0;
  }
  // Only an id given as a number has a number to put in the message.
  if (id.handle) return kErrObjectNotFound;
  SetErrorNumber(id.number);
  return kErrCouldNotFindBGPic;
}

// A null bitmap and a thrown bad_alloc both end as kErrOutOfMemory, so after a 0 the bitmap is
// present. Mask and alpha are left as they were.
int NewBitmapImages(int32_t width, int32_t height, qzImageSet* images) {
  try {
    images->bitmap = ShareBitmap(AllocBitmap(width, height));
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  return images->bitmap ? 0 : kErrOutOfMemory;
}

// The id works both ways: a nonzero handle asks for an automatic id and is replaced by the
// record's own address, which is unique while the record lives. A plain number is stored
// unchanged, without a check here for a record that already has it.
int CreateBGPicRecord(qzObjectId* id, int32_t width, int32_t height, qzImageSet images, int32_t transparentColor,
                      std::span<const uint32_t> palette, qzBGPic** out) {
  try {
    auto record = std::make_unique<qzBGPic>();
    // Every stage starts out sharing these images at this size, so a new picture holds its pixels
    // once.
    record->SetAllStages(std::move(images), width, height);
    record->kind = 0;
    record->transparentColor = transparentColor;
    record->palette.assign(palette.begin(), palette.end());
    if (id->handle != 0) id->handle = reinterpret_cast<uintptr_t>(record.get());
    record->id = *id;
    if (out) *out = record.get();
    AppendBGPic(std::move(record));
    return 0;
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
}

// The pixels are filled before the record exists, so the list never holds a half-made picture. The
// -1 and the empty palette stand for no transparent colour and no palette.
int CreateFilledBGPic(qzObjectId* id, int32_t width, int32_t height, uint32_t color, qzBGPic** out) {
  qzImageSet images;
  if (const int rc = NewBitmapImages(width, height, &images)) return rc;
  FillBitmapRect(images.bitmap.get(), 0, 0, width, height, color);
  return CreateBGPicRecord(id, width, height, std::move(images), -1, {}, out);
}

// Reads the picture into raw buffers, turns them into shared images and only then creates the
// record. Each raw pointer gets an owner before the next step that can fail, so every early return
// releases what was read.
int LoadBGPicFile(qzObjectId* id, const char* path, int32_t transparentColor, bool loadAlpha, qzBGPic** out) {
  uint32_t* pixels = nullptr;
  qzPlane* alpha = nullptr;
  uint32_t* palette = nullptr;
  int32_t key = -1, width = 0, height = 0;
  if (int rc = LoadPicture(path, 0, 0, 0, loadAlpha ? 1 : 0, &pixels, &alpha, &palette, &key, &width, &height))
    return rc;
  // What the reader handed over is ours from here on.
  std::unique_ptr<uint32_t, void (*)(uint32_t*)> ownPixels(pixels, [](uint32_t* p) { FreeMemory(p); });
  std::unique_ptr<uint32_t, void (*)(uint32_t*)> ownPalette(palette, [](uint32_t* p) { FreeMemory(p); });
  // A share that fails to allocate releases the image itself (the shared handle's constructor runs its deleter).
  qzImageSet images;
  try {
    // Shared ahead of the bitmap conversion, so a failure there releases the alpha plane along
    // with the image set.
    images.alpha = ShareAlpha(alpha);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  qzBitmap* bitmap = nullptr;
  qzPlane* mask = nullptr;
  // A negative transparent colour means none and becomes the key 0xFFFFFFFF; the record itself
  // keeps the negative value.
  const uint32_t colourKey = transparentColor < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(transparentColor);
  if (int rc = CreateBitmapFromARGB(pixels, colourKey, width, height, &bitmap, &mask)) return rc;
  // ShareBitmap can throw before the mask is shared, so the mask needs an owner of its own until
  // then.
  qzPlanePtr ownMask(mask);
  try {
    images.bitmap = ShareBitmap(bitmap);
    images.mask = ShareMask(ownMask.release());
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  std::span<const uint32_t> colours;
  // The span only borrows the 256 entries; CreateBGPicRecord copies them into the record before
  // ownPalette frees the buffer.
  if (palette) colours = std::span<const uint32_t>(palette, 256);
  return CreateBGPicRecord(id, width, height, std::move(images), transparentColor, colours, out);
}

qzDisplay* DisplayShowingBGPic(const qzBGPic* bgpic) {
  for (qzDisplay* d = DisplayList; d; d = d->next)
    if (d->bgpic == bgpic) return d;
  return nullptr;
}

// A locked picture is reported even when strict is false; other lookup failures then count as
// success. Copy-on-write is switched off because the layers can go on using this very record, so
// no copy is needed.
int FreeBGPicById(const qzObjectId& id, bool strict) {
  qzBGPic* bgpic = nullptr;
  const int rc = FindBGPic(id, &bgpic, QZ_FIND_MODIFY | QZ_FIND_NO_COPY_ON_WRITE);
  if (rc == kErrObjectLocked) return rc;
  if (rc) return strict ? rc : 0;
  if (IsBGPicSelectedAsOutput(bgpic)) return kErrModifyOutputBGPic;
  // The layers that show it keep showing it under the anonymous id it is about to get.
  const qzObjectId anonymous{0, reinterpret_cast<uintptr_t>(bgpic)};
  const qzCompositorHooks& hooks = CompositorHooks();
  // Repointing comes before the id changes, and its count tells whether any layer has to keep the
  // record alive.
  const int repointed = hooks.repointBGPicLayers ? hooks.repointBGPicLayers(bgpic, anonymous) : 0;
  if (DisplayShowingBGPic(bgpic) || repointed > 0) {
    bgpic->id = anonymous;
    bgpic->detached = 1;
    // Layers that only the BGPic itself (or what it alone keeps) holds do not keep it.
    if (DisplayShowingBGPic(bgpic) || ShownByLayer(bgpic)) return 0;
  }
  // The returned owner is dropped here, which destroys the record.
  UnlinkBGPic(bgpic);
  return 0;
}

// Passes repeat until one frees nothing. If detached A has the last layer showing detached B, and
// B stands before A in the list, the first pass skips B and frees A, the second frees B and the
// third ends the loop.
void FreeOrphanedBGPics() {
  // Destroying a record frees its layers, which may have been the last to show another detached BGPic.
  for (bool freed = true; freed;) {
    freed = false;
    for (qzBGPic* b = gBGPicHead; b;) {
      // Read before the record can be destroyed, since its own next pointer is gone afterwards.
      qzBGPic* next = b->next;
      if (b->detached && !DisplayShowingBGPic(b) && !ShownByLayer(b)) {
        UnlinkBGPic(b);
        freed = true;
      }
      b = next;
    }
  }
}

// Takes the head anew each time, so no pointer into the list is held while a record's destruction
// runs the hooks. Locks, displays and layers are not consulted.
void FreeAllBGPics() {
  while (gBGPicHead) UnlinkBGPic(gBGPicHead);
}

int CreateGradientBGPic(qzObjectId* id, int32_t width, int32_t height, uint32_t startColor, uint32_t endColor,
                        int32_t angle, qzBGPic** out) {
  qzImageSet images;
  if (const int rc = NewBitmapImages(width, height, &images)) return rc;
  DRAWGRADIENT(images.bitmap.get(), 0, 0, width, height, startColor, endColor, angle);
  return CreateBGPicRecord(id, width, height, std::move(images), -1, {}, out);
}

namespace {

// Copies of the images of one stage; a stage image already copied for another stage is shared again.
struct StageCopier {
  // Pairs of an original bitmap's address and its copied image set. The bitmap alone identifies a
  // stage's images, so stages sharing a bitmap are taken to share mask and alpha too.
  std::vector<std::pair<const void*, qzImageSet>> done;

  int Copy(const qzImageSet& from, int32_t w, int32_t h, qzImageSet* to) {
    for (const auto& [original, copy] : done) {
      if (original == from.bitmap.get()) {
        *to = copy;
        return 0;
      }
    }
    qzBitmap* b = nullptr;
    qzPlane* m = nullptr;
    qzPlane* a = nullptr;
    if (int rc = CopyImage(from.bitmap.get(), from.mask.get(), from.alpha.get(), 0, 0, w, h, &b, &m, &a)) return rc;
    if (int rc = ShareImages(b, m, a, to)) return rc;
    done.emplace_back(from.bitmap.get(), *to);
    return 0;
  }
};

}  // namespace

// Copies all stages before creating the record, so a failed copy adds nothing to the list. A
// picture that was never scaled has one bitmap behind its stages and is copied once. Layers,
// sprites, buttons and the lock are not carried over.
int CloneBGPic(const qzBGPic& source, qzObjectId* id, qzBGPic** out) {
  try {
    StageCopier copier;
    qzImageSet loaded, displaySize, current;
    if (int rc = copier.Copy(source.loaded, source.loadedWidth, source.loadedHeight, &loaded)) return rc;
    if (int rc = copier.Copy(source.displaySize, source.displayWidth, source.displayHeight, &displaySize)) return rc;
    if (int rc = copier.Copy(source.current, source.currentWidth, source.currentHeight, &current)) return rc;
    qzBGPic* copy = nullptr;
    if (int rc = CreateBGPicRecord(id, source.loadedWidth, source.loadedHeight, std::move(loaded),
                                   source.transparentColor, source.palette, &copy))
      return rc;
    // CreateBGPicRecord has put the loaded images into every stage, so the other two stages and
    // their sizes are replaced here.
    copy->displaySize = std::move(displaySize);
    copy->current = std::move(current);
    copy->displayWidth = source.displayWidth;
    copy->displayHeight = source.displayHeight;
    copy->currentWidth = source.currentWidth;
    copy->currentHeight = source.currentHeight;
    if (out) *out = copy;
    return 0;
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
}

// The loaded stage scaled to width x height: the pixels (when withBitmap) and the planes it has.
int ScaleLoadedStage(const qzBGPic& bgpic, int32_t width, int32_t height, int smooth, bool withBitmap,
                     qzImageSet* out) {
  // Scaling starts from the loaded images each time, so repeated resizing does not add up losses.
  const qzImageSet& from = bgpic.loaded;
  qzBitmap* b = nullptr;
  qzPlane* m = nullptr;
  qzPlane* a = nullptr;
  if (int rc = ScaleImage(withBitmap ? from.bitmap.get() : nullptr, from.mask.get(), from.alpha.get(), 0, 0, nullptr,
                          bgpic.loadedWidth, bgpic.loadedHeight, width, height, smooth, &b, &m, &a))
    return rc;
  // Noted before the pointers are handed on, but acted on only after ShareImages, so that the
  // parts which did arrive have an owner to release them.
  const bool missing = (withBitmap && !b) || (from.mask && !m) || (from.alpha && !a);
  qzImageSet scaled;
  if (int rc = ShareImages(b, m, a, &scaled)) return rc;
  if (missing) return kErrOutOfMemory;
  *out = std::move(scaled);
  return 0;
}

// The picture counts as selected when it is the output record itself, or when a record of kind
// QZ_OUTPUT_BGPIC names it as its object. With no display or output, or in display mode, the
// answer is false.
bool IsBGPicSelectedAsOutput(const qzBGPic* bgpic) {
  const qzDisplay* display = CurrentDisplay();
  const qzOutputRecord* output = CurrentOutput();
  if (!display || !output || display->outputMode == QZ_OUTPUT_MODE_DISPLAY) return false;
  return output == bgpic || (output->kind == QZ_OUTPUT_BGPIC && output->object == bgpic);
}

// Changes the picture's own size, so the display-size and current stages move together while the
// loaded stage stays. On an error the record is unchanged.
int ScaleBGPicImages(qzBGPic* bgpic, int32_t width, int32_t height, int smooth) {
  if (int rc = ResolveKeepAspectSize(bgpic->displayWidth, bgpic->displayHeight, &width, &height)) return rc;
  // Compared after the aspect has been resolved, because the size asked for may not be the final
  // one.
  if (width == bgpic->displayWidth && height == bgpic->displayHeight) return 0;
  qzImageSet scaled;
  if (width == bgpic->loadedWidth && height == bgpic->loadedHeight) {
    // Back at the loaded size the stages share the loaded images again.
    scaled = bgpic->loaded;
  } else if (int rc = ScaleLoadedStage(*bgpic, width, height, smooth, true, &scaled)) {
    return rc;
  }
  bgpic->displaySize = scaled;
  bgpic->current = std::move(scaled);
  bgpic->displayWidth = bgpic->currentWidth = width;
  bgpic->displayHeight = bgpic->currentHeight = height;
  return 0;
}

// The guarded way to resize: a picture on a display or selected as output is refused before
// anything changes.
int ScaleBGPicCore(qzBGPic* bgpic, int32_t width, int32_t height, int smooth) {
  if (DisplayShowingBGPic(bgpic)) return kErrResizeBGPicInDisplay;
  if (IsBGPicSelectedAsOutput(bgpic)) return kErrModifyOutputBGPic;
  return ScaleBGPicImages(bgpic, width, height, smooth);
}

// Sets the display's scale factors and yields a window mask or alpha only for a shaped picture at
// a factor other than 1. Both planes are emptied first, so an empty result means no separately
// scaled shape. If scaling fails, the display's old factors remain.
int AttachBGPicToDisplay(qzDisplay* display, const qzBGPic* bgpic, qzSharedPlane* windowMask,
                         qzSharedPlane* windowAlpha) {
  windowMask->reset();
  windowAlpha->reset();
  if (!IsAutoScaled(display) || bgpic->displayWidth < 1 || bgpic->displayHeight < 1) {
    display->scaleX = display->scaleY = 1.0;
    return 0;
  }
  // The factor is window size over picture size: 800 over 640 gives 1.25.
  const double scaleX = static_cast<double>(display->scaleWidth) / bgpic->displayWidth;
  const double scaleY = static_cast<double>(display->scaleHeight) / bgpic->displayHeight;
  // A shaped picture shapes the window at the window's size.
  if ((scaleX != 1.0 || scaleY != 1.0) && (bgpic->loaded.mask || bgpic->loaded.alpha)) {
    qzImageSet planes;
    if (int rc = ScaleLoadedStage(*bgpic, display->scaleWidth, display->scaleHeight, display->smooth, false, &planes))
      return rc;
    *windowMask = std::move(planes.mask);
    *windowAlpha = std::move(planes.alpha);
  }
  display->scaleX = scaleX;
  display->scaleY = scaleY;
  return 0;
}

// Fits only the current stage to the window; the display size remains the base for the scale
// factors. With 640x480 loaded, a display size of 320x240 and a 640x480 window, the loaded images
// are shared again and both factors become 2.0.
int ScaleBGPicToDisplay(qzVmState* vm, qzDisplay* display, qzBGPic* bgpic, bool refresh) {
  const int32_t width = display->scaleWidth, height = display->scaleHeight;
  if (width < 1 || height < 1 || bgpic->displayWidth < 1 || bgpic->displayHeight < 1) return kErrWrongUsage;
  // The current stage may already have the window's size, and then only the factors, the buffers
  // and the layers are brought up to date.
  if (width != bgpic->currentWidth || height != bgpic->currentHeight) {
    qzImageSet scaled;
    if (width == bgpic->loadedWidth && height == bgpic->loadedHeight) {
      scaled = bgpic->loaded;
    } else if (width == bgpic->displayWidth && height == bgpic->displayHeight) {
      // Reusing the display-size stage shares its pixels and spares a second scaling to the same
      // size.
      scaled = bgpic->displaySize;
    } else if (int rc = ScaleLoadedStage(*bgpic, width, height, display->smooth, true, &scaled)) {
      return rc;
    }
    bgpic->current = std::move(scaled);
    bgpic->currentWidth = width;
    bgpic->currentHeight = height;
  }
  display->scaleX = static_cast<double>(width) / bgpic->displayWidth;
  display->scaleY = static_cast<double>(height) / bgpic->displayHeight;
  if (refresh) {
    // Follows the new current stage and the factors; an error returns before the layers are
    // rebuilt, with both already changed.
    if (int rc = CopyBGPicToDisplayBuffers(display, bgpic, true)) return rc;
  }
  if (const auto rebuild = CompositorHooks().rebuildAllLayers) return rebuild(vm, display, bgpic);
  return 0;
}
