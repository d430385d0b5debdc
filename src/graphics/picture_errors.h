// Error codes of the picture readers and writers (the texts live in the message table).
#pragma once

inline constexpr int kErrOutOfMemory = 1000;        // "Out of memory!"
inline constexpr int kErrCannotReadFile = 1045;     // "Cannot read file %s !"
inline constexpr int kErrCannotWriteFile = 1052;    // "Cannot write to file %s !"
inline constexpr int kErrWrongUsage = 1055;         // "Wrong usage/parameters for this command!..."
inline constexpr int kErrCannotLockBitmap = 1152;   // "Could not lock bitmap!"
inline constexpr int kErrNoAlphaChannel = 1170;     // "Image "%s" does not have an alpha channel!"
inline constexpr int kErrSavingPNG = 1277;          // "Error saving PNG picture!"
inline constexpr int kErrWritingJPEG = 1315;        // "Error writing JPEG image!"
inline constexpr int kErrUnknownImageFormat = 1358; // "Image file "%s" is in an unknown/unsupported format!"

#include <cstdint>

// The largest picture the readers allocate: each side at most 32767, at most 2^28 pixels.
inline bool PictureSizeAllowed(int64_t w, int64_t h) {
  return w >= 1 && h >= 1 && w <= 32767 && h <= 32767 && w * h <= (int64_t{1} << 28);
}
