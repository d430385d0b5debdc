// Plane conversions of the transition effects.
#pragma once

#include <cstdint>

#include "base/pixels.h"

// Writes 255 into each alpha byte whose mask bit is set and 0 where it is clear, over width x height pixels from the
// planes' top-left corners (bit 7 of a mask byte is its leftmost pixel; each plane advances by its own bytes per row).
// A row is cut to what both planes hold.
void ConvertMaskToAlpha(const qzPlane* mask, qzPlane* alpha, int32_t width, int32_t height);
