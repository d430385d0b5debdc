// The road every picture object takes to the current output (DisplayBrush, DisplayBrushPart, DisplayBGPicPart and
// anim frames): finding the object, reading the display options, placing and clipping it, then either making it a
// layer or transforming it and blitting it. Also the copy-on-write that keeps what layers show unchanged while the
// script changes an object, and the preparation of a selected output before the first drawing into it.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "graphics/bitmap.h"
#include "graphics/output.h"
#include "graphics/transform.h"

struct qzVmState;

// Object types of the core: the graphics library's constants.
inline constexpr int32_t QZ_OBJECT_BGPIC = 1;
inline constexpr int32_t QZ_OBJECT_BRUSH = 3;
inline constexpr int32_t QZ_OBJECT_ANIM = 4;
inline constexpr int32_t QZ_OBJECT_TEXTOBJECT = 8;
inline constexpr int32_t QZ_OBJECT_BRUSHPART = 12;
inline constexpr int32_t QZ_OBJECT_BGPICPART = 13;
inline constexpr int32_t QZ_OBJECT_LAYER = 22;
inline constexpr int32_t QZ_OBJECT_SPRITE = 32;
inline constexpr int32_t QZ_OBJECT_CLIPREGION = 35;

// What the display options ask of a layer.
struct qzLayerOptions {
  char name[256];        // NUL-terminated, at most 255 characters
  int32_t hidden;        // the layer is created invisible
  int32_t insertpos;     // from 1, bottom first; 0 on top
  int32_t transparency;  // 0..255
  int32_t tint;          // 0..255
  uint32_t tintcolor;    // 0xRRGGBB
  int32_t needsLayer;    // hidden, transparency, tint or a position below the top was given
};

// ParseDisplayOptions flags.
inline constexpr int QZ_DISPOPT_RESET = 1;            // identity, default size and smoothing, options zeroed
inline constexpr int QZ_DISPOPT_TABLE_REQUIRED = 2;   // a last argument that is no table: kErrTableExpectedInArgument
inline constexpr int QZ_DISPOPT_NO_SIZE = 4;          // "width" and "height" are not read
inline constexpr int QZ_DISPOPT_NO_ROTATE = 8;        // "rotate" is not read
inline constexpr int QZ_DISPOPT_SMOOTH_ROTATED = 16;  // defaultSmooth only for a rotated object

// Reads the display options table at argIndex, when it is the last argument, into the transform (its matrix made
// for a sourceWidth x sourceHeight object) and, when given, the layer options. Errors come back as codes, with
// their message arguments set; the table readers raise theirs (a field of the wrong type).
int ParseDisplayOptions(qzVmState* vm, int argIndex, int32_t sourceWidth, int32_t sourceHeight, int32_t defaultWidth,
                        int32_t defaultHeight, int defaultSmooth, qzLayerTransform* transform, qzLayerOptions* options,
                        int flags);

// An optional {x = , y = } table at argIndex: both 99999 unless given.
void ParseXYTable(qzVmState* vm, int argIndex, int32_t* x, int32_t* y);

// DisplayObjectCore flags.
inline constexpr int QZ_DOBJ_FORCE_LAYER = 4;  // a layer is never plain
inline constexpr int QZ_DOBJ_REBUILD = 8;      // a layer is rebuilt (layer engine)
inline constexpr int QZ_DOBJ_RERENDER = 16;    // a layer's pixels are made again (layer engine)

// The picture of a BGPic part, for a caller that wants it instead of drawing it.
struct qzObjectPicture {
  const qzBitmap* bitmap = nullptr;  // the BGPic's own display-size bitmap, or `owned`
  qzBitmapPtr owned;
};

struct qzDisplayObjectRequest {
  int32_t type = QZ_OBJECT_BRUSH;  // BRUSH, ANIM, BRUSHPART or BGPICPART
  qzObjectId id;                   // BGPICPART: number -1 is the current display's BGPic
  int32_t frame = 0;               // ANIM
  int32_t srcX = 0, srcY = 0;      // position constants allowed; BRUSH shows the whole brush
  int32_t x = 0, y = 0;            // BGPICPART: -1 takes the source position
  int32_t width = 0, height = 0;
  bool withLayers = false;  // BGPICPART: the part as composed with its layers
  // The options table: read at this argument of vm (0: none) unless the caller gives the transform.
  qzVmState* vm = nullptr;
  int optionsArg = 0;
  const qzLayerTransform* transform = nullptr;
  const qzLayerOptions* options = nullptr;
  int flags = 0;
  qzObjectPicture* picture = nullptr;  // BGPICPART: hand the picture back instead of drawing it
};

// Shows the object on the current output. 0 or an error code; on an error the output is unchanged.
int DisplayObjectCore(const qzDisplayObjectRequest& request);

// What AddObjectLayer hands the layer engine.
struct qzObjectLayerRequest {
  int32_t type = 0;
  qzObjectId id;
  int32_t srcX = 0, srcY = 0, x = 0, y = 0, width = 0, height = 0;
  const qzLayerTransform* transform = nullptr;
  const qzLayerOptions* options = nullptr;
  // Pixels the layer owns (a composed BGPic part); null when it reads the object's own.
  qzBitmapPtr bitmap;
  qzPlanePtr mask, alpha;
  void* layerToReplace = nullptr;
  int flags = 0;
};
// Makes the shown object a layer of the current output's BGPic. Without the layer engine every request is refused
// with kErrNotSupportedOnPlatform (and a console line saying so); the images given are freed either way.
int AddObjectLayer(qzObjectLayerRequest request);

// The BGPic with its layers composed, for the rectangle: into the display's composed copy when the BGPic is the
// current display's (and layers are not scaled), else into a new bitmap of its display size (*allocated). 0 or
// kErrOutOfMemory.
int ComposeBGPicPart(qzBGPic* bgpic, int32_t x, int32_t y, int32_t width, int32_t height, const qzBitmap** bitmap,
                     qzBitmapPtr* allocated);

// Runs once per selection before the first drawing into a selected brush, mask, alpha channel, anim frame or
// BGPic: the layers that show the object get their own copy, a mask or alpha channel that is the output is made
// when missing (the other plane goes), and the selection is marked modified. Nothing for the display itself, a
// layered BGPic selection or the double buffer.
int PrepareOutputForDrawing();

// A library's copy routine for copy-on-write: an independent copy of the record under the automatic id it is given
// ({0, 1}), whose handle it writes back.
using qzObjectCopyCallback = int (*)(void* record, qzObjectId* newId);

// Copy-on-write: when a layer shows the object, copy(record) is made and every layer that showed the object shows
// the copy; *newHandle is then the copy's handle (untouched otherwise), which the caller marks detached.
int DetachObjectFromLayers(int32_t type, const qzObjectId& id, qzObjectCopyCallback copy, void* record,
                           uintptr_t* newHandle);
// Whether any layer shows the object (a clip region: its record, given as `record`).
bool IsObjectUsedByLayers(int32_t type, const qzObjectId& id, const void* record = nullptr);
// Re-points the layers that show the object to {0, handle}; true when there was one. Clip regions are only
// reported: their layers keep the record.
bool ReplaceLayerObjectRefs(int32_t type, const qzObjectId& id, uintptr_t handle, const void* record = nullptr);
