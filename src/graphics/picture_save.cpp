#include "graphics/picture_save.h"

#include "base/error_codes.h"
#include "graphics/bitmap.h"
#include "graphics/bmp.h"
#include "graphics/gif_writer.h"
#include "graphics/ilbm.h"
#include "graphics/quantize.h"
#include "platform/qzos.h"
#include "runtime/error_text.h"
#include "runtime/memory.h"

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

}  // namespace

int SaveImageFile(int format, const qzBitmap* bitmap, int32_t width, int32_t height, const char* path,
                  const qzPlane* mask, uint32_t colour, const qzPlane* alpha, int quality, int colourCount,
                  int dither) {
  if (format < IMGFMT_BMP || format > IMGFMT_ILBM) return kErrWrongUsage;
  if (!bitmap || width < 1 || height < 1) return kErrWrongUsage;
  std::unique_ptr<uint32_t, ARGBDeleter> argb(MakeARGBImage(bitmap, width, height, mask, alpha, colour, 0));
  if (!argb) return kErrOutOfMemory;
  switch (format) {
    case IMGFMT_BMP: return SaveBMP(path, argb.get(), width, height);
    case IMGFMT_PNG: return qzosSavePNG(path, argb.get(), width, height, alpha != nullptr);
    case IMGFMT_JPEG: return qzosSaveJPEG(path, argb.get(), width, height, quality);
    case IMGFMT_GIF: return SaveGIF(path, argb.get(), width, height, colour, colourCount, dither);
    default: return SaveILBM(path, argb.get(), width, height);
  }
}
