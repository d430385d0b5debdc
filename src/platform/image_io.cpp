// Picture decoding and encoding through the system's image libraries: libpng, libjpeg-turbo, libtiff, giflib.
//
// Every format decodes from memory; a path names a host file, read whole first (the graphics core reads picture
// files through its file layer and hands the bytes over, so linked files decode like plain ones). Decoded pixels are
// 0x00RRGGBB words; an alpha plane is made only for images that carry an alpha channel that is not premultiplied. The
// libraries report errors by longjmp, so the decoding routines that call them keep only plain pointers and release
// everything in one place.
#include <sys/mman.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "base/error_codes.h"
#include "base/memory.h"
#include "base/pixels.h"
#include "platform/qzos.h"

struct qzosData {
  std::vector<uint8_t> bytes;
};

namespace {

constexpr int64_t kMaxSide = 32767;
constexpr int64_t kMaxPixels = int64_t{1} << 28;

bool SizeFits(int64_t w, int64_t h) {
  return w >= 1 && h >= 1 && w <= kMaxSide && h <= kMaxSide && w * h <= kMaxPixels;
}

// The alpha plane is made as the graphics core makes its own, so that its FreeAlphaPlane releases it: the record
// and the data from AllocMemory, the data owned by the plane.
qzPlane* NewAlphaPlane(int32_t width, int32_t height) {
  qzMemoryPtr<qzPlane> plane = AllocRecord<qzPlane>();
  if (!plane) return nullptr;
  plane->data = static_cast<uint8_t*>(AllocMemory(static_cast<size_t>(width) * static_cast<size_t>(height), true));
  if (!plane->data) return nullptr;
  plane->width = width;
  plane->height = height;
  plane->bytesPerRow = width;
  return plane.release();
}

void ReleaseAlphaPlane(qzPlane* plane) {
  if (!plane) return;
  if (!plane->notOwned) FreeMemory(plane->data);
  FreeMemory(plane);
}

// What a decoder hands back; freed by the caller unless moved out.
struct Decoded {
  int32_t width = 0;
  int32_t height = 0;
  uint32_t* pixels = nullptr;  // AllocMemory
  qzPlane* alpha = nullptr;
  bool hasAlpha = false;  // size only: whether a full decode would make an alpha plane
  void Free() {
    FreeMemory(pixels);
    pixels = nullptr;
    ReleaseAlphaPlane(alpha);
    alpha = nullptr;
  }
};

// Large decoded pictures are written once, front to back: transparent huge pages save most of the page faults,
// which otherwise cost as much as the decoding itself for a JPEG of many megapixels.
void AdviseHugePages(void* p, size_t n) {
  if (n < (size_t{4} << 20)) return;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + 4095) & ~uintptr_t{4095};
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~uintptr_t{4095};
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// Allocates the pixel buffer (and the plane when asked), checking the size first.
int AllocOutput(Decoded& d, int64_t w, int64_t h, bool withAlpha) {
  if (!SizeFits(w, h)) return w < 1 || h < 1 ? kErrUnknownImageFormat : kErrOutOfMemory;
  d.width = static_cast<int32_t>(w);
  d.height = static_cast<int32_t>(h);
  d.pixels = static_cast<uint32_t*>(AllocMemory(static_cast<size_t>(w * h) * 4, true));
  if (!d.pixels) return kErrOutOfMemory;
  AdviseHugePages(d.pixels, static_cast<size_t>(w * h) * 4);
  if (withAlpha) {
    d.alpha = NewAlphaPlane(d.width, d.height);
    if (!d.alpha) return kErrOutOfMemory;
  }
  return kOk;
}

// Pixels read as bytes B, G, R, A (a native 0xAARRGGBB word): the alpha byte goes to the plane, or is dropped.
void SplitAlpha(Decoded& d) {
  const int64_t n = static_cast<int64_t>(d.width) * d.height;
  if (d.alpha) {
    for (int32_t y = 0; y < d.height; ++y) {
      uint8_t* a = d.alpha->data + static_cast<int64_t>(y) * d.alpha->bytesPerRow;
      const uint32_t* p = d.pixels + static_cast<int64_t>(y) * d.width;
      for (int32_t x = 0; x < d.width; ++x) a[x] = static_cast<uint8_t>(p[x] >> 24);
    }
  }
  for (int64_t i = 0; i < n; ++i) d.pixels[i] &= 0xFFFFFF;
}

// ---------------------------------------------------------------------------------------------------------- PNG

struct PngReader {
  std::span<const uint8_t> bytes;
  size_t pos = 0;
};

void PngRead(png_structp png, png_bytep out, size_t n) {
  auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
  if (r->bytes.size() - r->pos < n) png_error(png, "truncated");
  std::memcpy(out, r->bytes.data() + r->pos, n);
  r->pos += n;
}

// Whether every chunk before the first image data lies inside the bytes. The header reader would fail on such a
// chunk anyway, but only after allocating what its length claims (up to 2 GB for some chunk kinds), so a short
// hostile file is refused before libpng sees it.
bool PngHeaderChunksFit(std::span<const uint8_t> bytes) {
  size_t at = 8;
  while (bytes.size() - at >= 8) {
    const uint64_t length = (uint64_t{bytes[at]} << 24) | (uint64_t{bytes[at + 1]} << 16) |
                            (uint64_t{bytes[at + 2]} << 8) | bytes[at + 3];
    if (std::memcmp(bytes.data() + at + 4, "IDAT", 4) == 0) return true;
    if (length + 12 > bytes.size() - at) return false;
    at += static_cast<size_t>(length) + 12;
  }
  return true;  // cut inside a chunk header: the reader reports it
}

void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

int DecodePNG(std::span<const uint8_t> bytes, bool sizeOnly, Decoded& d) {
  if (bytes.size() < 8 || !PngHeaderChunksFit(bytes)) return kErrUnknownImageFormat;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (!png) return kErrOutOfMemory;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return kErrOutOfMemory;
  }
  PngReader reader{bytes, 0};
  png_bytep* volatile rows = nullptr;
  volatile int result = kOk;
  if (setjmp(png_jmpbuf(png))) {
    if (result == kOk) result = kErrUnknownImageFormat;
  } else {
    png_set_read_fn(png, &reader, PngRead);
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_set_chunk_cache_max(png, 1000);
    png_set_chunk_malloc_max(png, 16u << 20);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    const int colorType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    // An alpha channel of its own makes an alpha plane; a palette's transparency does not.
    const bool alphaChannel = (colorType & PNG_COLOR_MASK_ALPHA) != 0;
    if (sizeOnly) {
      d.width = static_cast<int32_t>(w);
      d.height = static_cast<int32_t>(h);
      d.hasAlpha = alphaChannel;
    } else {
      if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
      if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
      if (depth == 16) png_set_strip_16(png);  // the high byte of each sample
      if (!(colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
      png_set_bgr(png);
      const bool paletteAlpha = colorType == PNG_COLOR_TYPE_PALETTE && png_get_valid(png, info, PNG_INFO_tRNS);
      if (!alphaChannel && !paletteAlpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
      const int passes = png_set_interlace_handling(png);
      (void)passes;
      png_read_update_info(png, info);
      if (png_get_rowbytes(png, info) != static_cast<size_t>(w) * 4) {
        result = kErrUnknownImageFormat;
        png_longjmp(png, 1);
      }
      if (const int err = AllocOutput(d, w, h, alphaChannel)) {
        result = err;
        png_longjmp(png, 1);
      }
      rows = static_cast<png_bytep*>(AllocMemory(sizeof(png_bytep) * h, false));
      if (!rows) {
        result = kErrOutOfMemory;
        png_longjmp(png, 1);
      }
      for (png_uint_32 y = 0; y < h; ++y) rows[y] = reinterpret_cast<png_bytep>(d.pixels + static_cast<size_t>(y) * w);
      png_read_image(png, rows);
      SplitAlpha(d);
    }
  }
  FreeMemory(rows);
  png_destroy_read_struct(&png, &info, nullptr);
  return result;
}

// --------------------------------------------------------------------------------------------------------- JPEG

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  bool truncated = false;
};

void JpegErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
void JpegOutput(j_common_ptr) {}
// Warnings are ignored, except that the data ended early: the decoder then invents the rest of the picture.
void JpegMessage(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  if (level < 0 && err->mgr.msg_code == JWRN_JPEG_EOF) err->truncated = true;
}

int DecodeJPEG(std::span<const uint8_t> bytes, bool sizeOnly, Decoded& d) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.mgr.output_message = JpegOutput;
  err.mgr.emit_message = JpegMessage;
  volatile int result = kOk;
  if (setjmp(err.jump)) {
    if (result == kOk) result = kErrUnknownImageFormat;
  } else {
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = 1536L << 20;
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    if (sizeOnly) {
      d.width = static_cast<int32_t>(cinfo.image_width);
      d.height = static_cast<int32_t>(cinfo.image_height);
    } else {
      if (const int e = AllocOutput(d, cinfo.image_width, cinfo.image_height, false)) {
        result = e;
        std::longjmp(err.jump, 1);
      }
      const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
      cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;
      jpeg_start_decompress(&cinfo);
      if (cinfo.output_width != static_cast<JDIMENSION>(d.width) ||
          cinfo.output_height != static_cast<JDIMENSION>(d.height) || cinfo.output_components != 4) {
        result = kErrUnknownImageFormat;
        std::longjmp(err.jump, 1);
      }
      // Adobe CMYK files store the inks inverted.
      const bool inverted = cinfo.saw_Adobe_marker;
      while (cinfo.output_scanline < cinfo.output_height) {
        uint32_t* words = d.pixels + static_cast<size_t>(cinfo.output_scanline) * d.width;
        auto* row = reinterpret_cast<JSAMPROW>(words);
        jpeg_read_scanlines(&cinfo, &row, 1);
        if (!cmyk) {
          // The decoder fills the pad byte with 0xFF; ours is 0 (done while the row is in the cache).
          for (int32_t x = 0; x < d.width; ++x) words[x] &= 0xFFFFFF;
        } else {
          uint8_t* p = row;
          for (int32_t x = 0; x < d.width; ++x, p += 4) {
            unsigned c = p[0], m = p[1], yy = p[2], k = p[3];
            if (!inverted) c = 255 - c, m = 255 - m, yy = 255 - yy, k = 255 - k;
            const uint8_t r = static_cast<uint8_t>((c * k + 127) / 255);
            const uint8_t g = static_cast<uint8_t>((m * k + 127) / 255);
            const uint8_t b = static_cast<uint8_t>((yy * k + 127) / 255);
            p[0] = b, p[1] = g, p[2] = r, p[3] = 0;
          }
        }
      }
      jpeg_finish_decompress(&cinfo);
      if (err.truncated) result = kErrUnknownImageFormat;
    }
  }
  jpeg_destroy_decompress(&cinfo);
  return result;
}

// --------------------------------------------------------------------------------------------------------- TIFF

struct TiffMemory {
  std::span<const uint8_t> bytes;
  toff_t pos = 0;
};

tsize_t TiffRead(thandle_t h, tdata_t buf, tsize_t n) {
  auto* m = static_cast<TiffMemory*>(h);
  if (n <= 0 || m->pos >= m->bytes.size()) return 0;
  const size_t k = std::min<size_t>(static_cast<size_t>(n), m->bytes.size() - m->pos);
  std::memcpy(buf, m->bytes.data() + m->pos, k);
  m->pos += k;
  return static_cast<tsize_t>(k);
}
tsize_t TiffWrite(thandle_t, tdata_t, tsize_t) { return 0; }
// Offsets arrive as unsigned 64-bit values; relative seeks backwards are negative offsets in two's complement.
toff_t TiffSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMemory*>(h);
  const int64_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? static_cast<int64_t>(m->pos)
                                            : static_cast<int64_t>(m->bytes.size());
  const int64_t delta = static_cast<int64_t>(off);
  if (whence == SEEK_SET ? off > static_cast<toff_t>(INT64_MAX)
                         : (delta < 0 ? delta < -base : delta > INT64_MAX - base))
    return static_cast<toff_t>(-1);
  m->pos = whence == SEEK_SET ? off : static_cast<toff_t>(base + delta);  // reads past the end give 0 bytes
  return m->pos;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<TiffMemory*>(h)->bytes.size(); }
int TiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void TiffUnmap(thandle_t, tdata_t, toff_t) {}

void TiffSilent(const char*, const char*, va_list) {}

// 8- or 16-bit contiguous grey or RGB strips, read by scanline so that unassociated alpha stays as stored and
// 16-bit samples keep their high byte. False when the image needs the general path.
struct TiffScanlineForm {
  uint16_t bits = 0, spp = 0;
  int colours = 0;
  bool unassociated = false;  // the extra sample is unassociated alpha: the picture gets an alpha plane
};

// Whether the picture takes the scanline path, and its form there.
bool GetTiffScanlineForm(TIFF* tif, TiffScanlineForm* form) {
  uint16_t bits = 0, spp = 0, photometric = 0, planar = PLANARCONFIG_CONTIG, extraCount = 0;
  uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  uint16_t format = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  if (TIFFIsTiled(tif) || planar != PLANARCONFIG_CONTIG || (bits != 8 && bits != 16) || format != SAMPLEFORMAT_UINT)
    return false;
  const int colours = photometric == PHOTOMETRIC_RGB ? 3 : photometric == PHOTOMETRIC_MINISBLACK ? 1 : 0;
  if (!colours || spp < colours || spp > colours + 1) return false;
  const bool hasExtra = spp == colours + 1;
  bool unassociated = false;
  if (hasExtra) {
    if (extraCount < 1 || !extra) return false;
    if (extra[0] == EXTRASAMPLE_ASSOCALPHA) return false;  // premultiplied: the general path, no plane
    unassociated = extra[0] == EXTRASAMPLE_UNASSALPHA;
  }
  *form = {bits, spp, colours, unassociated};
  return true;
}

bool TiffScanlines(TIFF* tif, Decoded& d, int& result) {
  TiffScanlineForm form;
  if (!GetTiffScanlineForm(tif, &form)) return false;
  const uint16_t bits = form.bits, spp = form.spp;
  const int colours = form.colours;
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  if ((result = AllocOutput(d, w, h, form.unassociated)) != kOk) return true;
  const tsize_t lineSize = TIFFScanlineSize(tif);
  if (lineSize < static_cast<tsize_t>(static_cast<uint64_t>(w) * spp * (bits / 8))) {
    result = kErrUnknownImageFormat;
    return true;
  }
  qzMemoryPtr<uint8_t> line(static_cast<uint8_t*>(AllocMemory(static_cast<size_t>(lineSize), false)));
  if (!line) {
    result = kErrOutOfMemory;
    return true;
  }
  for (uint32_t y = 0; y < h; ++y) {
    if (TIFFReadScanline(tif, line.get(), y, 0) < 0) {
      result = kErrUnknownImageFormat;
      return true;
    }
    uint32_t* out = d.pixels + static_cast<size_t>(y) * w;
    uint8_t* a = d.alpha ? d.alpha->data + static_cast<size_t>(y) * d.alpha->bytesPerRow : nullptr;
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t s[4];
      for (int i = 0; i < spp; ++i) {
        const size_t k = static_cast<size_t>(x) * spp + i;
        if (bits == 8) {
          s[i] = line.get()[k];
        } else {
          uint16_t v;
          std::memcpy(&v, line.get() + 2 * k, 2);  // libtiff delivers native-order samples
          s[i] = static_cast<uint8_t>(v >> 8);
        }
      }
      const uint8_t r = s[0], g = colours == 3 ? s[1] : s[0], b = colours == 3 ? s[2] : s[0];
      out[x] = static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
      if (a) a[x] = s[colours];
    }
  }
  return true;
}

int DecodeTIFF(std::span<const uint8_t> bytes, bool sizeOnly, Decoded& d) {
  TIFFSetErrorHandler(TiffSilent);
  TIFFSetWarningHandler(TiffSilent);
  TiffMemory mem{bytes, 0};
  TIFF* tif = TIFFClientOpen("memory", "rm", &mem, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap,
                             TiffUnmap);
  if (!tif) return kErrUnknownImageFormat;
  uint32_t w = 0, h = 0;
  int result = kOk;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h)) {
    result = kErrUnknownImageFormat;
  } else if (sizeOnly) {
    d.width = static_cast<int32_t>(w);
    d.height = static_cast<int32_t>(h);
    TiffScanlineForm form;
    d.hasAlpha = GetTiffScanlineForm(tif, &form) && form.unassociated;
  } else if (!SizeFits(w, h)) {
    result = w < 1 || h < 1 ? kErrUnknownImageFormat : kErrOutOfMemory;
  } else if (!TiffScanlines(tif, d, result)) {
    char msg[1024];
    if (!TIFFRGBAImageOK(tif, msg)) {
      result = kErrUnknownImageFormat;
    } else if ((result = AllocOutput(d, w, h, false)) == kOk) {
      if (!TIFFReadRGBAImageOriented(tif, w, h, d.pixels, ORIENTATION_TOPLEFT, 0)) {
        result = kErrUnknownImageFormat;
      } else {
        // Packed A, B, G, R words to 0x00RRGGBB.
        const size_t n = static_cast<size_t>(w) * h;
        for (size_t i = 0; i < n; ++i) {
          const uint32_t v = d.pixels[i];
          d.pixels[i] = TIFFGetR(v) << 16 | TIFFGetG(v) << 8 | TIFFGetB(v);
        }
      }
    }
  }
  TIFFClose(tif);
  return result;
}

// ---------------------------------------------------------------------------------------------------------- GIF

struct GifMemory {
  std::span<const uint8_t> bytes;
  size_t pos = 0;
};

int GifRead(GifFileType* gif, GifByteType* out, int n) {
  auto* m = static_cast<GifMemory*>(gif->UserData);
  if (n <= 0) return 0;
  const size_t k = std::min<size_t>(static_cast<size_t>(n), m->bytes.size() - m->pos);
  std::memcpy(out, m->bytes.data() + m->pos, k);
  m->pos += k;
  return static_cast<int>(k);
}

// The first picture, drawn at its place on the logical screen; transparent and uncovered pixels are black.
int DecodeGIF(std::span<const uint8_t> bytes, bool sizeOnly, Decoded& d) {
  GifMemory mem{bytes, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&mem, GifRead, &error);
  if (!gif) return kErrUnknownImageFormat;
  int result = kOk;
  int transparent = -1;
  bool done = false;
  std::vector<GifPixelType> line;
  if (sizeOnly && gif->SWidth > 0 && gif->SHeight > 0) {
    d.width = gif->SWidth;
    d.height = gif->SHeight;
    done = true;
  }
  while (!done && result == kOk) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
      result = kErrUnknownImageFormat;
      break;
    }
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) {
        result = kErrUnknownImageFormat;
        break;
      }
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) {
          result = kErrUnknownImageFormat;
          break;
        }
      }
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) == GIF_ERROR) {
        result = kErrUnknownImageFormat;
        break;
      }
      const GifImageDesc& desc = gif->Image;
      const int64_t sw = gif->SWidth > 0 ? gif->SWidth : desc.Left + desc.Width;
      const int64_t sh = gif->SHeight > 0 ? gif->SHeight : desc.Top + desc.Height;
      const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
      if (desc.Width < 1 || desc.Height < 1 || !map) {
        result = kErrUnknownImageFormat;
        break;
      }
      if (sizeOnly) {  // a logical screen of size 0: the first picture's extent
        d.width = static_cast<int32_t>(std::min<int64_t>(sw, INT32_MAX));
        d.height = static_cast<int32_t>(std::min<int64_t>(sh, INT32_MAX));
        break;
      }
      if ((result = AllocOutput(d, sw, sh, false)) != kOk) break;
      line.resize(static_cast<size_t>(desc.Width));
      // Interlaced pictures arrive in four passes of rows.
      std::vector<int> order;
      if (desc.Interlace) {
        static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        for (int p = 0; p < 4; ++p)
          for (int y = start[p]; y < desc.Height; y += step[p]) order.push_back(y);
      } else {
        for (int y = 0; y < desc.Height; ++y) order.push_back(y);
      }
      for (int row : order) {
        if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) {
          result = kErrUnknownImageFormat;
          break;
        }
        const int64_t y = desc.Top + row;
        if (y < 0 || y >= d.height) continue;
        uint32_t* out = d.pixels + y * d.width;
        for (int x = 0; x < desc.Width; ++x) {
          const int64_t px = desc.Left + x;
          if (px < 0 || px >= d.width) continue;
          const int v = line[static_cast<size_t>(x)];
          if (v == transparent || v >= map->ColorCount) continue;
          const GifColorType& c = map->Colors[v];
          out[px] = static_cast<uint32_t>(c.Red) << 16 | static_cast<uint32_t>(c.Green) << 8 | c.Blue;
        }
      }
      done = true;
    } else {
      result = kErrUnknownImageFormat;  // the trailer before any picture
    }
  }
  DGifCloseFile(gif, &error);
  return result;
}

int Decode(std::span<const uint8_t> bytes, bool sizeOnly, Decoded& d) {
  const auto at = [&](size_t i) { return i < bytes.size() ? bytes[i] : 0; };
  if (at(0) == 0x89 && at(1) == 'P' && at(2) == 'N' && at(3) == 'G') return DecodePNG(bytes, sizeOnly, d);
  if (at(0) == 0xFF && at(1) == 0xD8) return DecodeJPEG(bytes, sizeOnly, d);
  if ((at(0) == 'M' && at(1) == 'M' && at(2) == 0 && at(3) == '*') ||
      (at(0) == 'I' && at(1) == 'I' && at(2) == '*' && at(3) == 0))
    return DecodeTIFF(bytes, sizeOnly, d);
  if (at(0) == 'G' && at(1) == 'I' && at(2) == 'F') return DecodeGIF(bytes, sizeOnly, d);
  return kErrUnknownImageFormat;
}

// ------------------------------------------------------------------------------------------------------ Encoders

void PngWrite(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void PngFlush(png_structp) {}

// Rows of memory bytes A, R, G, B to a PNG in memory.
bool EncodePNG(const uint8_t* pixels, int32_t width, int32_t height, int32_t bytesPerRow, bool alpha,
               std::vector<uint8_t>& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  uint8_t* volatile row = static_cast<uint8_t*>(AllocMemory(static_cast<size_t>(width) * 4, false));
  volatile bool ok = row != nullptr;
  if (ok) {
    if (setjmp(png_jmpbuf(png))) {
      ok = false;
    } else {
      png_set_write_fn(png, &out, PngWrite, PngFlush);
      png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                   alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                   PNG_FILTER_TYPE_DEFAULT);
      png_write_info(png, info);
      for (int32_t y = 0; y < height; ++y) {
        const uint8_t* src = pixels + static_cast<int64_t>(y) * bytesPerRow;
        uint8_t* dst = row;
        for (int32_t x = 0; x < width; ++x, src += 4) {
          *dst++ = src[1];
          *dst++ = src[2];
          *dst++ = src[3];
          if (alpha) *dst++ = src[0];
        }
        png_write_row(png, row);
      }
      png_write_end(png, nullptr);
    }
  }
  FreeMemory(row);
  png_destroy_write_struct(&png, &info);
  return ok;
}

// Rows of memory bytes A, R, G, B (the first byte ignored) to a JFIF baseline JPEG in memory.
bool EncodeJPEG(const uint8_t* pixels, int32_t width, int32_t height, int32_t bytesPerRow, int quality,
                std::vector<uint8_t>& out) {
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.mgr.output_message = JpegOutput;
  unsigned char* volatile buffer = nullptr;
  unsigned long size = 0;
  volatile bool ok = true;
  if (setjmp(err.jump)) {
    ok = false;
  } else {
    jpeg_create_compress(&cinfo);
    unsigned char* buf = nullptr;
    jpeg_mem_dest(&cinfo, &buf, &size);
    buffer = buf;
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_XRGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality < 1 ? 1 : quality > 100 ? 100 : quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW row = const_cast<JSAMPROW>(pixels + static_cast<int64_t>(cinfo.next_scanline) * bytesPerRow);
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    buffer = buf;
    out.assign(buf, buf + size);
  }
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return ok;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

bool WriteFileBytes(const char* path, const std::vector<uint8_t>& bytes) {
  std::string host;
  if (!qzosToFileSystemPath(path, &host)) return false;
  std::FILE* f = std::fopen(host.c_str(), "wb");
  if (!f) return false;
  const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool closed = std::fclose(f) == 0;
  return wrote && closed;
}

// The whole host file; false when it cannot be opened or read, or does not fit in memory.
bool ReadFileBytes(const char* path, std::vector<uint8_t>* bytes) {
  std::string host;
  if (!qzosToFileSystemPath(path, &host)) return false;
  FilePtr f(std::fopen(host.c_str(), "rb"));
  if (!f) return false;
  uint8_t chunk[65536];
  try {
    for (;;) {
      const size_t got = std::fread(chunk, 1, sizeof chunk, f.get());
      bytes->insert(bytes->end(), chunk, chunk + got);
      if (got < sizeof chunk) return std::ferror(f.get()) == 0;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

int qzosDecodeImage(std::span<const uint8_t> bytes, int32_t* width, int32_t* height, uint32_t** pixels,
                    qzPlane** alpha) {
  Decoded d;
  int result = Decode(bytes, pixels == nullptr, d);
  if (result == kOk && (d.width < 1 || d.height < 1)) result = kErrUnknownImageFormat;
  if (result != kOk) {
    d.Free();
    return result;
  }
  *width = d.width;
  *height = d.height;
  if (pixels) {
    *pixels = d.pixels;
    if (alpha) {
      *alpha = d.alpha;
    } else {
      ReleaseAlphaPlane(d.alpha);
    }
  } else if (alpha) {
    *alpha = nullptr;
  }
  return kOk;
}

int qzosProbeImage(std::span<const uint8_t> bytes, int32_t* width, int32_t* height, int* hasAlpha) {
  Decoded d;
  int result = Decode(bytes, true, d);
  if (result == kOk && (d.width < 1 || d.height < 1)) result = kErrUnknownImageFormat;
  if (result != kOk) return result;
  *width = d.width;
  *height = d.height;
  if (hasAlpha) *hasAlpha = d.hasAlpha;
  return kOk;
}

int qzosLoadImage(const char* path, const qzosData* data, int32_t* width, int32_t* height, uint32_t** pixels,
                  qzPlane** alpha) {
  if (!path) {
    if (!data) return kErrUnknownImageFormat;
    return qzosDecodeImage(data->bytes, width, height, pixels, alpha);
  }
  // A file that cannot be opened or read is 1000 at this level.
  std::vector<uint8_t> file;
  if (!ReadFileBytes(path, &file)) return kErrOutOfMemory;
  if (file.empty()) return kErrUnknownImageFormat;
  return qzosDecodeImage(file, width, height, pixels, alpha);
}

int qzosSaveImage(const char* path, uint32_t* pixels, int32_t width, int32_t height, int32_t bytesPerRow, int format,
                  int hasAlpha, int quality, int platformOrder, qzosData** memoryResult) {
  const int formatError = format == QZOS_IMAGE_JPEG ? kErrWritingJPEG : kErrSavingPNG;
  if (format != QZOS_IMAGE_PNG && format != QZOS_IMAGE_JPEG) return kErrSavingPNG;
  if (!pixels || width < 1 || height < 1 || bytesPerRow < width * 4 || (!path && !memoryResult)) return formatError;
  if (!platformOrder) {
    // In place: the words 0xAARRGGBB become the memory bytes A, R, G, B, and stay so for the caller.
    for (int32_t y = 0; y < height; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) +
                                              static_cast<int64_t>(y) * bytesPerRow);
      for (int32_t x = 0; x < width; ++x) row[x] = __builtin_bswap32(row[x]);
    }
  }
  auto data = std::make_unique<qzosData>();
  const auto* bytes = reinterpret_cast<const uint8_t*>(pixels);
  const bool ok = format == QZOS_IMAGE_PNG ? EncodePNG(bytes, width, height, bytesPerRow, hasAlpha != 0, data->bytes)
                                           : EncodeJPEG(bytes, width, height, bytesPerRow, quality, data->bytes);
  if (!ok) return formatError;
  if (path) return WriteFileBytes(path, data->bytes) ? kOk : formatError;
  *memoryResult = data.release();
  return kOk;
}

int qzosSavePNG(const char* path, uint32_t* pixels, int32_t width, int32_t height, int hasAlpha) {
  return qzosSaveImage(path, pixels, width, height, width * 4, QZOS_IMAGE_PNG, hasAlpha, 100, 0, nullptr);
}

int qzosSaveJPEG(const char* path, uint32_t* pixels, int32_t width, int32_t height, int quality) {
  return qzosSaveImage(path, pixels, width, height, width * 4, QZOS_IMAGE_JPEG, 0, quality, 0, nullptr);
}

int qzosSaveJPEGToMemory(uint32_t* pixels, int32_t bytesPerRow, int32_t width, int32_t height, int quality,
                         int platformOrder, qzosData** result) {
  if (!result) return kErrWritingJPEG;
  *result = nullptr;
  return qzosSaveImage(nullptr, pixels, width, height, bytesPerRow, QZOS_IMAGE_JPEG, 0, quality, platformOrder, result);
}

qzosData* qzosCreateData(std::span<const uint8_t> bytes) {
  auto d = std::make_unique<qzosData>();
  d->bytes.assign(bytes.begin(), bytes.end());
  return d.release();
}

size_t qzosGetDataBytes(const qzosData* data, const uint8_t** bytes) {
  if (!data) {
    if (bytes) *bytes = nullptr;
    return 0;
  }
  if (bytes) *bytes = data->bytes.data();
  return data->bytes.size();
}

void qzosReleaseData(qzosData* data) { std::unique_ptr<qzosData> owned(data); }
