#include "graphics/picture_load.h"

#include <cstring>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "base/memory.h"
#include "graphics/bitmap.h"
#include "graphics/bmp.h"
#include "graphics/byte_source.h"
#include "graphics/ilbm.h"
#include "platform/qzos.h"

qzPictureFormat SniffPictureFormat(std::span<const uint8_t> head) {
  uint8_t b[64] = {};
  if (!head.empty()) std::memcpy(b, head.data(), head.size() < sizeof b ? head.size() : sizeof b);
  auto is = [&](size_t at, const char* text) { return std::memcmp(b + at, text, std::strlen(text)) == 0; };
  if (is(0, "FORM") && is(8, "ILBM")) return qzPictureFormat::ILBM;
  if (b[0] == 0x89 && is(1, "PNG")) return qzPictureFormat::PNG;
  if (b[0] == 0xFF && b[1] == 0xD8 && (is(6, "JFIF") || is(6, "Exif"))) return qzPictureFormat::JPEG;
  if (is(0, "BM")) return qzPictureFormat::BMP;
  if (is(0, "MM") && b[2] == 0 && b[3] == '*') return qzPictureFormat::TIFF;
  if (is(0, "II") && b[2] == '*' && b[3] == 0) return qzPictureFormat::TIFF;
  if (is(0, "GIF87a") || is(0, "GIF89a")) return qzPictureFormat::GIF;
  return qzPictureFormat::Unknown;
}

int LoadPicture(const char* path, int, int, int, int loadAlpha, uint32_t** pixelsOut, qzPlane** alphaOut,
                uint32_t** paletteOut, int32_t* transparentOut, int32_t* widthOut, int32_t* heightOut) {
  SetFileErrorText(path);
  qzFileBytes file;
  if (const int err = ReadWholeFile(path, &file)) return err;

  int32_t width = 0, height = 0;
  uint32_t* pixels = nullptr;
  qzPlane* alpha = nullptr;
  uint32_t** wantPixels = pixelsOut ? &pixels : nullptr;
  int err;
  switch (SniffPictureFormat(file.span())) {
    case qzPictureFormat::ILBM: err = DecodeILBM(file.span(), &width, &height, wantPixels); break;
    case qzPictureFormat::BMP: err = DecodeBMP(file.span(), &width, &height, wantPixels); break;
    case qzPictureFormat::PNG:
    case qzPictureFormat::JPEG:
    case qzPictureFormat::TIFF:
    case qzPictureFormat::GIF: err = qzosDecodeImage(file.span(), &width, &height, wantPixels, &alpha); break;
    default: err = kErrUnknownImageFormat; break;
  }
  if (err) return err;
  if (pixelsOut) {
    if (loadAlpha && !alpha) {
      FreeMemory(pixels);
      return kErrImageHasNoAlphaChannel;
    }
    if (!loadAlpha && alpha) {
      FreeAlphaPlane(alpha);
      alpha = nullptr;
    }
    *pixelsOut = pixels;
  }
  if (alphaOut) {
    *alphaOut = alpha;
  } else {
    FreeAlphaPlane(alpha);
  }
  if (paletteOut) *paletteOut = nullptr;
  if (transparentOut) *transparentOut = -1;
  *widthOut = width;
  *heightOut = height;
  return 0;
}
