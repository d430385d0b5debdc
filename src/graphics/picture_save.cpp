#include "graphics/picture_save.h"

#include "base/error_codes.h"
#include "base/error_state.h"
#include "base/memory.h"
#include "graphics/bitmap.h"
#include "graphics/bmp.h"
#include "graphics/gif_writer.h"
#include "graphics/ilbm.h"
#include "graphics/quantize.h"
#include "platform/qzos.h"
#include "runtime/files/file_layer.h"

namespace {

struct ARGBDeleter {
  void operator()(uint32_t* p) const { FreeARGBBuffer(p); }
};

int SaveGIF(const char* path, uint32_t* argb, int32_t width, int32_t height, uint32_t colour, int colourCount,
            int dither) {
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  qzMemoryPtr<uint8_t> indices(static_cast<uint8_t*>(AllocMemory(n, false)));
  if (!indices) return kErrOutOfMemory;
  uint32_t palette[256] = {};
  int32_t count = colourCount < 1 ? 1 : colourCount > 256 ? 256 : colourCount;
  if (!QuantizeBitmap(reinterpret_cast<const uint8_t*>(argb), QZPF_XRGB32, 4, width, height, width, indices.get(),
                      palette, &count, colour, 0, dither))
    return kErrOutOfMemory;
  qzGIFWriter* writer = nullptr;
  if (const int err = OpenGIFWriter(path, width, height, &writer)) return err;
  const int err = WriteGIFFrame(writer, indices.get(), width, height, 0, palette, count, -1, 0);
  const int closeErr = CloseGIFWriter(writer);
  const int result = err ? err : closeErr;
  if (result == kErrCannotWriteFile) SetFileErrorText(path);
  return result;
}

// PNG and JPEG are encoded by the platform into memory; the file is written through the file layer like every
// other picture file. A file that cannot be created or written gives the format's own write error.
// `pixels` are words 0xAARRGGBB, or with `memoryOrder` rows of the bytes A (or unused), R, G, B, bytesPerRow apart.
int SavePlatformImage(const char* path, uint32_t* pixels, int32_t width, int32_t height, int32_t bytesPerRow,
                      bool memoryOrder, int format, bool alpha, int quality) {
  const int formatError = format == QZOS_IMAGE_JPEG ? kErrWritingJPEG : kErrSavingPNG;
  qzosData* encoded = nullptr;
  if (const int err = qzosSaveImage(nullptr, pixels, width, height, bytesPerRow, format, alpha ? 1 : 0, quality,
                                    memoryOrder ? 1 : 0, &encoded))
    return err;
  std::unique_ptr<qzosData, void (*)(qzosData*)> owned(encoded, qzosReleaseData);
  const uint8_t* bytes = nullptr;
  const size_t size = qzosGetDataBytes(encoded, &bytes);
  qzFileHandle* f = OpenFileHandle(path, 1);
  if (!f) return formatError;
  const bool wrote = WriteFileHandle(f, bytes, size) == size;
  const bool closed = CloseFileHandle(f) != 0;
  return wrote && closed ? 0 : formatError;
}

}  // namespace

int SaveImageFile(int format, const qzBitmap* bitmap, int32_t width, int32_t height, const char* path,
                  const qzPlane* mask, uint32_t colour, const qzPlane* alpha, int quality, int colourCount,
                  int dither) {
  if (format < IMGFMT_BMP || format > IMGFMT_ILBM) return kErrWrongUsage;
  if (!bitmap || width < 1 || height < 1) return kErrWrongUsage;
  // An opaque picture of the system's own format already holds the bytes X, R, G, B that the PNG and JPEG encoders
  // read (they leave the first alone): it goes to them as it is, without a copy.
  if ((format == IMGFMT_PNG || format == IMGFMT_JPEG) && !mask && !alpha && bitmap->pixels &&
      bitmap->pixelFormat == QZPF_BGRX32 && width <= bitmap->width && height <= bitmap->height) {
    auto* rows = reinterpret_cast<uint32_t*>(bitmap->pixels);
    return format == IMGFMT_PNG
               ? SavePlatformImage(path, rows, width, height, bitmap->bytesPerRow, true, QZOS_IMAGE_PNG, false, 100)
               : SavePlatformImage(path, rows, width, height, bitmap->bytesPerRow, true, QZOS_IMAGE_JPEG, false,
                                   quality);
  }
  std::unique_ptr<uint32_t, ARGBDeleter> argb(MakeARGBImage(bitmap, width, height, mask, alpha, colour, 0));
  if (!argb) return kErrOutOfMemory;
  switch (format) {
    case IMGFMT_BMP: return SaveBMP(path, argb.get(), width, height);
    case IMGFMT_PNG:
      return SavePlatformImage(path, argb.get(), width, height, width * 4, false, QZOS_IMAGE_PNG, alpha != nullptr,
                               100);
    case IMGFMT_JPEG:
      return SavePlatformImage(path, argb.get(), width, height, width * 4, false, QZOS_IMAGE_JPEG, false, quality);
    case IMGFMT_GIF: return SaveGIF(path, argb.get(), width, height, colour, colourCount, dither);
    default: return SaveILBM(path, argb.get(), width, height);
  }
}
