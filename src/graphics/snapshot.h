// Snapshots: the window on the screen with its frame, the display's picture, or the whole screen, written as a
// picture file.
#pragma once

#include <cstdint>

#include "graphics/picture_save.h"

struct qzDisplay;

inline constexpr int32_t SNAPWINDOW = 0;
inline constexpr int32_t SNAPDISPLAY = 1;
inline constexpr int32_t SNAPDESKTOP = 2;

// Writes the snapshot of `type` taken of the display (the current one) in `format` (IMGFMT_*), with no mask, no
// alpha plane and no transparent colour. SNAPWINDOW needs an open display (kErrDisplayClosed) and captures its outer
// rectangle from the screen, clipped to the screen with black beyond; SNAPDISPLAY is the front buffer while double
// buffering, else the BGPic composed with its layers; SNAPDESKTOP the whole screen. Results: 0, kErrWrongUsage (type
// or format), kErrDisplayClosed (no display), kErrOutOfMemory (a capture or copy failed) or the writer's code.
int SaveDisplaySnapshot(qzDisplay* display, const char* path, int32_t type, int32_t format,
                        const qzSaveOptions& options);
