// The size cap of the picture readers.
#pragma once

#include <cstdint>

// The largest picture the readers allocate: each side at most 32767, at most 2^28 pixels.
inline bool PictureSizeAllowed(int64_t w, int64_t h) {
  return w >= 1 && h >= 1 && w <= 32767 && h <= 32767 && w * h <= (int64_t{1} << 28);
}
