// Picture saving: a bitmap with its mask or alpha plane written as BMP, PNG, JPEG, GIF or ILBM.
#pragma once

#include <cstdint>

struct qzBitmap;
struct qzPlane;

inline constexpr int IMGFMT_BMP = 0;
inline constexpr int IMGFMT_PNG = 1;
inline constexpr int IMGFMT_JPEG = 2;
inline constexpr int IMGFMT_GIF = 3;
inline constexpr int IMGFMT_ILBM = 4;

// What a command may say about the writer: JPEG quality in percent, GIF colour count and dithering.
struct qzSaveOptions {
  int quality = 90, colors = 256, dither = 0;
};

// Writes the picture: pixels the mask hides are written in `colour` (for GIF also the transparent colour handed to the
// quantiser, -1 for none); an alpha plane becomes the pixels' alpha (PNG then carries an alpha channel). quality: JPEG
// percent; colourCount and dither: GIF. Results: 0, kErrWrongUsage (unknown format), kErrOutOfMemory,
// kErrCannotWriteFile (cannot create or write; the path is the message's text), kErrSavingPNG (PNG), kErrWritingJPEG
// (JPEG).
int SaveImageFile(int format, const qzBitmap* bitmap, int32_t width, int32_t height, const char* path,
                  const qzPlane* mask, uint32_t colour, const qzPlane* alpha, int quality, int colourCount, int dither);
