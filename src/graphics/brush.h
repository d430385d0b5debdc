// Brushes: named images held in memory, the one brush list and the operations other libraries reach them through
// (find, add, free, count), and the conversions between brushes and BGPics. Knows nothing of the VM stack.
#pragma once

#include <cstdint>

#include "base/memory.h"
#include "base/records.h"
#include "graphics/bgpic.h"
#include "graphics/output.h"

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

// The number of records, detached ones included.
int CountBrushes();

// A BGPic of width x height with the brush tiled over it from the top-left corner; no mask, no colour key.
int CreateTexturedBGPic(qzObjectId* id, const qzBrush& brush, int32_t width, int32_t height, qzBGPic** out);
// A BGPic holding a copy of the brush's bitmap, mask and alpha plane, with the brush's colour key.
int BrushToBGPic(const qzBrush& brush, qzObjectId* id, qzBGPic** out);
// A brush holding a copy of the BGPic's display-size stage, of the BGPic's size, with its colour key.
int BGPicToBrush(const qzBGPic& bgpic, qzObjectId* id, qzBrush** out);
