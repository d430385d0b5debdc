// The anim record: a sequence of equally sized frames, held in memory or decoded from a file on demand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/records.h"
#include "graphics/output.h"

struct qzAnimSource;  // the decoder of an anim read from disk

struct qzAnim {
  qzAnim* next = nullptr;
  qzObjectId id;
  int32_t width = 0, height = 0;  // the size the frames are shown at
  int32_t frameCount = 0;
  int32_t fromDisk = 0;                     // 1: frames are decoded from the source when needed; no frame arrays
  int32_t frameWidth = 0, frameHeight = 0;  // the stored or decoded frames' size
  int32_t smooth = 0;                       // decoded frames are scaled smoothly to width x height
  int32_t lockCount = 0;
  int32_t pendingFree = 0;                   // freed while layers still show it: waits for the reaper
  uint32_t transparentColour = 0xFFFFFFFFu;  // 0xRRGGBB key colour; all bits set: none
  qzAnimSource* source = nullptr;
  // One entry per frame of an anim in memory; mask and alpha entries may be empty.
  std::vector<qzSharedBitmap> bitmaps;
  std::vector<qzSharedPlane> masks, alphas;
  std::vector<std::vector<uint32_t>> rawFrames;  // ARGB frames loaded before any display existed
  std::string fileName;                          // the file a disk anim reads from
  std::vector<int32_t> delays;                   // ms per frame; -1: the frame has no delay of its own
};
