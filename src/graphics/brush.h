// Brushes: named images held in memory, the one brush list and the operations other libraries reach them through
// (find, add, free, count), and the conversions between brushes and BGPics. Knows nothing of the VM stack.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/memory.h"
#include "base/records.h"
#include "graphics/bgpic.h"
#include "graphics/output.h"
#include "graphics/picture_save.h"

// The transparent colour of a brush without a colour key.
inline constexpr uint32_t QZ_NOTRANSPARENCY = 0xFFFFFFFFu;

// One brush. The images are shared handles, so an output record or a layer can refer to them without owning them;
// the record owns its pending buffer.
struct qzBrush {
  qzBrush* next = nullptr;
  // Number and handle; an automatic brush has number 0 and its own record address as handle.
  qzObjectId id;
  // width x height ARGB words kept instead of a bitmap while the applet preloads; null otherwise.
  qzMemoryPtr<uint32_t> pendingARGB;
  qzSharedBitmap bitmap;  // null only while pendingARGB is set
  qzSharedPlane mask;     // 1 bit per pixel, set = visible
  qzSharedPlane alpha;    // 0 transparent .. 255 opaque
  int32_t width = 0, height = 0;
  uint32_t locked = 0;    // raised by operations that hold the brush across frames
  uint32_t detached = 0;  // only layers still use the record
  // 0xRRGGBB key the mask was made from, or QZ_NOTRANSPARENCY.
  uint32_t transparentColor = QZ_NOTRANSPARENCY;
};

// The head of the list (oldest first).
qzBrush* BrushList();

// Flags as FindBGPic's: QZ_FIND_DETACHED finds detached records too; QZ_FIND_MODIFY refuses a locked brush
// (kErrObjectLocked) and, without QZ_FIND_NO_COPY_ON_WRITE, gives the layers that show it a detached copy first.
// Missing: kErrObjectNotFound for a handle, else kErrCouldNotFindBrush with the number.
int FindBrush(const qzObjectId& id, qzBrush** out, int flags);

// Appends a record holding what it is given. An automatic id (number 0) becomes the record's handle and is written
// back. kErrOutOfMemory leaves the pending buffer with the caller.
int AddBrush(qzObjectId* id, int32_t width, int32_t height, qzMemoryPtr<uint32_t>* pendingARGB, qzSharedBitmap bitmap,
             uint32_t transparentColor, qzSharedPlane mask, qzSharedPlane alpha, qzBrush** out = nullptr);

// Whether the brush with this id is what drawing goes into (a selected brush, mask or alpha channel).
bool IsBrushCurrentOutput(const qzObjectId& id);

// Frees a brush: kErrModifyActiveBrush for the current output, kErrObjectLocked for a locked one; a missing one is
// an error (kErrObjectNotFound, kErrCouldNotFindBrush) only with reportMissing.
int FreeBrushById(const qzObjectId& id, bool reportMissing);

// A new record with copies of the brush's images, its size and colour key, not locked, not detached, appended
// under the id (an automatic one is written back). The copy's error, or kErrOutOfMemory with nothing added.
int CloneBrushRecord(const qzBrush& brush, qzObjectId* id, qzBrush** out);

// Shutdown: every record.
void FreeAllBrushes();

// Frees every detached brush that no layer shows any more.
void FreeOrphanedBrushes();

// Once the start-up displays open: every brush loaded while preloading gets its bitmap, and a colour key its mask,
// from its pending buffer, which then goes. The first failure ends the pass.
int ConvertPendingBrushes();

// The number of records, detached ones included.
int CountBrushes();

// A BGPic of width x height with the brush tiled over it from the top-left corner; no mask, no colour key.
int CreateTexturedBGPic(qzObjectId* id, const qzBrush& brush, int32_t width, int32_t height, qzBGPic** out);
// A BGPic holding a copy of the brush's bitmap, mask and alpha plane, with the brush's colour key.
int BrushToBGPic(const qzBrush& brush, qzObjectId* id, qzBGPic** out);
// A brush holding a copy of the BGPic's display-size stage, of the BGPic's size, with its colour key.
int BGPicToBrush(const qzBGPic& bgpic, qzObjectId* id, qzBrush** out);

// ---- The engine of the brush commands. Colours are 0xRRGGBB; levels are clamped to 0..255 where said.

// The steps every change runs first, in this order: kErrModifyActiveBrush for the current output, the brush among
// those not detached (kErrObjectNotFound, kErrCouldNotFindBrush), kErrObjectLocked, then copy-on-write.
int FindBrushToChange(const qzObjectId& id, qzBrush** out);

// Gives the brush new images (any may be null; they pass to the brush, and are freed on kErrOutOfMemory) and
// size; the old images go with their last holder.
int ReplaceBrushImages(qzBrush* brush, qzBitmap* bitmap, qzPlane* mask, qzPlane* alpha, int32_t width, int32_t height);

// What LoadBrush was asked for.
struct qzLoadBrushOptions {
  uint32_t transparentColor = QZ_NOTRANSPARENCY;
  int32_t loadAlpha = 0;
  int32_t globalAlpha = -1;                     // -1: none
  int32_t x = 0, y = 0, width = 0, height = 0;  // a size of 0 is the picture's
  std::string_view cache, cachedLoad;           // gfx cache names, empty for none
  int32_t cacheAlpha = 0;
  bool preloading = false;  // keep the pixels pending; the cache names count only now
};
// Loads the picture as a new brush under the id (an automatic one is written back): from the file, or while
// preloading from the gfx cache. kErrWrongUsage for a cache name of 512 bytes or more, kErrMaskAndAlphaExclusive,
// the loader's and the cache's errors, kErrWidthHeightMustBePositive for a negative region size,
// kErrNegativeCoordinates, kErrCoordinatesOutOfRange, kErrOutOfMemory. Nothing is left over on an error.
int LoadBrushPicture(qzObjectId* id, const char* path, const qzLoadBrushOptions& options, qzBrush** out = nullptr);

struct qzCreateBrushOptions {
  int32_t alphaChannel = 0, mask = 0, clear = 0;
};
// A width x height brush filled with the colour, with an all-visible (or, with clear, all-hidden) mask or alpha
// plane when asked. kErrWidthHeightMustBePositive, kErrWrongUsage for both planes, kErrOutOfMemory.
int CreateBrushFilled(qzObjectId* id, int32_t width, int32_t height, uint32_t colour,
                      const qzCreateBrushOptions& options, qzBrush** out = nullptr);

// A rectangle of the main screen; a missing width or height is the screen's. The rectangle is cut at the screen's
// right and bottom edges. kErrWrongUsage for a negative corner or nothing left, kErrOutOfMemory.
struct qzGrabOptions {
  int32_t x = 0, y = 0;
  std::optional<int32_t> width, height;
};
int GrabDesktopBrush(qzObjectId* id, const qzGrabOptions& options, qzBrush** out = nullptr);

// A copy of the source under the destination id; a numbered destination is freed first. kErrWrongUsage when it is
// the source's number.
int CopyBrushTo(const qzObjectId& source, qzObjectId* destination);

int TintBrushImage(const qzObjectId& id, uint32_t colour, int32_t level);
// pairs: old, new, old, new ... (an even count).
int ReplaceBrushColors(const qzObjectId& id, std::span<const uint32_t> pairs);
int InvertBrushImage(const qzObjectId& id);
// direction 0 upside down, anything else left to right.
int FlipBrushImage(const qzObjectId& id, int32_t direction);
// Blends the second brush into the first from both top-left corners over the smaller size.
int MixBrushImages(const qzObjectId& id, const qzObjectId& second, int32_t level);
int GrayBrushImage(const qzObjectId& id);
// QZ_NOTRANSPARENCY removes the mask; any other colour makes the mask from it and drops the alpha plane.
int SetBrushTransparencyColor(const qzObjectId& id, uint32_t colour);
int DeleteBrushAlpha(const qzObjectId& id);
int DeleteBrushMask(const qzObjectId& id);
// Position constants are resolved inside the brush. kErrWidthHeightMustBePositive, kErrNegativeCoordinates,
// kErrCoordinatesOutOfRange, kErrOutOfMemory (the brush unchanged).
int CropBrushImage(const qzObjectId& id, int32_t x, int32_t y, int32_t width, int32_t height);
// kErrWrongUsage without the plane.
int InvertBrushMask(const qzObjectId& id);
int InvertBrushAlpha(const qzObjectId& id);
int FloodFillBrush(const qzObjectId& id, int32_t x, int32_t y, uint32_t border, uint32_t fill);

// Writes the brush with its mask or alpha plane; hidden pixels in the colour. kErrWrongUsage for a format other
// than IMGFMT_BMP .. IMGFMT_ILBM, the writer's errors.
int SaveBrushFile(const qzObjectId& id, const char* path, uint32_t colour, int32_t format,
                  const qzSaveOptions& options);
