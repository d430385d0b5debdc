// Brush geometry and conversions: a brush resampled in place (to a new size, or through a 2x2 matrix), and new
// brushes copied from the pictures of other objects. Knows nothing of the VM stack.
#pragma once

#include <cstdint>
#include <span>

#include "base/pixels.h"
#include "base/records.h"
#include "graphics/brush.h"
#include "graphics/display_object.h"

// Scales a brush that the caller found for changing (FindBrush with QZ_FIND_MODIFY) to width x height; KEEPASPRAT
// for one side computes it from the other and the brush's aspect ratio. A size equal to the brush's own changes
// nothing. kErrWidthHeightMustBePositive for a side below 1, kErrWrongUsage for two KEEPASPRAT sides,
// kErrOutOfMemory beyond the picture cap (nothing is allocated) or when memory runs out, kErrCouldNotLockBitmap for
// pixels the kernels cannot read; on any error the brush keeps its images and size.
int ScaleBrushTo(qzBrush* brush, int32_t width, int32_t height, int smooth);

// Maps the brush (not detached) through the matrix (x' = m0 x + m2 y, y' = m1 x + m3 y) into images of the
// transformed rectangle's bounding size: a new mask, clear outside the picture, or a new alpha plane (0 outside)
// when it had one. The transparent colour stays. A matrix with an entry that is no finite number gives
// kErrWrongUsage; a singular one gives a fully hidden brush. The finder's errors (missing, locked) come first, then
// the layers that show the brush get their own copy, then the kernel's errors, which leave the brush unchanged.
// Whether the brush is the current output is the caller's test.
int TransformBrushByMatrix(const qzObjectId& id, std::span<const double, 4> m, int smooth);

// A new brush under *newId with a copy of the source object's picture. Types: QZ_OBJECT_BGPIC (its display-size
// stage and colour key), QZ_OBJECT_BRUSH (not detached; its images and colour key), QZ_OBJECT_ANIM,
// QZ_OBJECT_TEXTOBJECT (no colour key), QZ_OBJECT_LAYER and QZ_OBJECT_SPRITE; frame counts from 1. In order:
// kErrRequiresLayers for a layer; kErrWrongUsage for a brush copied onto its own number; a numbered new id frees
// the brush of that number (a missing one is no error; kErrModifyActiveBrush and kErrObjectLocked stop it); the
// source's finder errors, or kErrWrongUsage for another type; the copy's errors; kErrOutOfMemory. An automatic id
// (number 0) gets the new record's handle, written back.
int ConvertObjectToBrush(int32_t type, const qzObjectId& source, qzObjectId* newId, int32_t frame);

// A text object's picture, as the text library hands it over.
struct qzTextObjectPicture {
  const qzBitmap* bitmap = nullptr;
  const qzPlane* mask = nullptr;
  const qzPlane* alpha = nullptr;
  int32_t width = 0, height = 0;
};
// Finds a text object (not pending release) and describes its picture: 0, or the text library's finder errors.
using qzTextObjectPictureFinder = int (*)(const qzObjectId& id, qzTextObjectPicture* out);
// Installed by the text library when it opens. Without it no text object exists, and every one is missing.
void InstallTextObjectPictureFinder(qzTextObjectPictureFinder finder);
