/*
 * Tells a picture's format from its leading bytes and passes the bytes to the matching decoder:
 * ILBM and BMP to decoders of their own, PNG, JPEG, TIFF and GIF to the platform. Probing and
 * loading share the sniffing, so both choose the same decoder for the same bytes. A load without a
 * pixel output turns into a probe, which tries to answer from the start of the file alone. A full
 * load reads the whole file and hands the decoded buffers to the caller.
 */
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
  // The zeroed copy lets the tests below look at fixed offsets whatever the input's length: a
  // 3-byte file shows zeros from offset 3 on, so no test reads past its end.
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

namespace {

// The picture's size without decoding it. The platform's formats keep their size near the start (a TIFF directory
// may be anywhere), so a probe reads the first bytes and the whole file only when they do not tell.
int ProbeBytes(std::span<const uint8_t> bytes, int32_t* width, int32_t* height, int* hasAlpha) {
  *hasAlpha = 0;
  switch (SniffPictureFormat(bytes)) {
    // With a null pixel output the decoders report only the size; for ILBM and BMP the alpha flag
    // stays at the 0 set above.
    case qzPictureFormat::ILBM: return DecodeILBM(bytes, width, height, nullptr);
    case qzPictureFormat::BMP: return DecodeBMP(bytes, width, height, nullptr);
    case qzPictureFormat::PNG:
    case qzPictureFormat::JPEG:
    case qzPictureFormat::TIFF:
    case qzPictureFormat::GIF: return qzosProbeImage(bytes, width, height, hasAlpha);
    default: return kErrUnknownImageFormat;
  }
}

constexpr size_t kProbeStart = 65536;

}  // namespace

int ProbePicture(const char* path, int32_t* width, int32_t* height, int* hasAlpha) {
  SetFileErrorText(path);
  qzFileBytes start;
  bool whole = false;
  if (const int err = ReadFileStart(path, kProbeStart, &start, &whole)) return err;
  int32_t w = 0, h = 0;
  int alpha = 0;
  // Starting from an error sends the formats not probed from a partial start on to the full read
  // below.
  int err = kErrUnknownImageFormat;
  const qzPictureFormat format = SniffPictureFormat(start.span());
  const bool startTells = format == qzPictureFormat::PNG || format == qzPictureFormat::JPEG ||
                          format == qzPictureFormat::GIF;
  if (whole || startTells) err = ProbeBytes(start.span(), &w, &h, &alpha);
  // Failure on a partial start is not final, as a JPEG's size may lie behind long metadata. If the
  // start was already the whole file, reading again would bring the same bytes.
  if (err && !whole) {
    qzFileBytes file;
    if (const int readErr = ReadWholeFile(path, &file)) return readErr;
    err = ProbeBytes(file.span(), &w, &h, &alpha);
  }
  // Outputs are written only after success, so a failed probe leaves the caller's values alone.
  if (err) return err;
  *width = w;
  *height = h;
  if (hasAlpha) *hasAlpha = alpha;
  return 0;
}

int LoadPicture(const char* path, int, int, int, int loadAlpha, uint32_t** pixelsOut, qzPlane** alphaOut,
                uint32_t** paletteOut, int32_t* transparentOut, int32_t* widthOut, int32_t* heightOut) {
  // loadAlpha is not looked at in this mode: a picture without alpha still gives its size.
  if (!pixelsOut) {
    int32_t w = 0, h = 0;
    if (const int err = ProbePicture(path, &w, &h, nullptr)) return err;
    if (alphaOut) *alphaOut = nullptr;
    if (paletteOut) *paletteOut = nullptr;
    if (transparentOut) *transparentOut = -1;
    *widthOut = w;
    *heightOut = h;
    return 0;
  }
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
    // A missing alpha channel fails the whole load, so the decoded pixels are freed here, before
    // any output has been written.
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
  // The plane becomes the caller's here; with nowhere to put it, it is released instead.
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
