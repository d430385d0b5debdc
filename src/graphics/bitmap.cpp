/*
 * Allocates, wraps, copies and frees 32-bit bitmaps and their mask and alpha planes, and reads,
 * writes and converts their pixels. Bitmaps allocated here are BGRX32 with unpadded rows; the
 * per-pixel routines also handle 16-bit, 24-bit and other 32-bit layouts, with 0xRRGGBB as the
 * common colour form. Single pixels and lines are both encoded by StoreRGBPixel, while whole
 * images pass through ARGB word buffers. Failed allocations give null or kErrOutOfMemory, and
 * half-built objects are released first. A plane's notOwned flag decides whether freeing it also
 * frees its data.
 */
#include "graphics/bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/error_codes.h"
#include "graphics/gfx_support.h"
#include "platform/qzos.h"

namespace {

// One static record per kind of plane, overwritten by each WrapTemp call. The previous result of
// the same kind then describes the new buffer, so only one of each can be in use at a time.
qzPlane gTempMask{};
qzPlane gTempAlpha{};

// The record comes back zeroed, and AllocPlane relies on that: it never sets notOwned, so a fresh
// plane counts as the owner of its data.
template <typename T>
T* AllocRecord() {
  return static_cast<T*>(qzgfx::Alloc(sizeof(T), true));
}

qzPlane* AllocPlane(int32_t width, int32_t height, int32_t bpr) {
  // The row length is checked as well as the width, because the byte count below is built from
  // bpr, which differs from the width for masks.
  if (!qzgfx::SizeAllowed(width, height) || !qzgfx::SizeAllowed(bpr, height)) return nullptr;
  qzPlane* p = AllocRecord<qzPlane>();
  if (!p) return nullptr;
  const size_t bytes = static_cast<size_t>(bpr) * static_cast<size_t>(height);
  p->data = static_cast<uint8_t*>(qzgfx::Alloc(bytes, true));
  if (!p->data) {
    qzgfx::Free(p);
    return nullptr;
  }
  p->width = width;
  p->height = height;
  p->bytesPerRow = bpr;
  return p;
}

// Copying through memcpy lets a pixel sit at an odd address without an unaligned or wrongly typed
// access. The value is in the machine's own byte order.
inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
// Exchanges the two bytes: 0x1234 becomes 0x3412. The shift is done in int, and the cast drops
// what rises above 16 bits.
inline uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

}  // namespace

// Unlike the planes, the pixels are not zeroed, so the caller has to fill the bitmap before
// reading it. The result is released with FreeBitmap.
qzBitmap* AllocBitmap(int32_t width, int32_t height) {
  if (!qzgfx::SizeAllowed(width, height)) return nullptr;
  qzBitmap* b = AllocRecord<qzBitmap>();
  if (!b) return nullptr;
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4u;
  b->pixels = static_cast<uint8_t*>(qzgfx::Alloc(bytes, false));
  if (!b->pixels) {
    qzgfx::Free(b);
    return nullptr;
  }
  b->width = width;
  b->height = height;
  // Rows follow each other without padding. CreateBitmapFromARGB depends on this when it fills the
  // pixels as one run of width * height words.
  b->bytesPerRow = width * 4;
  b->bytesPerPixel = 4;
  b->pixelFormat = QZPF_BGRX32;
  return b;
}

qzBitmap* AllocBitmapSized(int32_t width, int32_t height) { return AllocBitmap(width, height); }

qzBitmap* CaptureScreenBitmap(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return nullptr;
  // The smart pointer holds the bitmap until the capture has succeeded; release then hands it to
  // the caller, so a failed capture leaks nothing.
  qzBitmapPtr b(AllocBitmap(width, height));
  if (!b || !qzosCaptureScreenPixels(x, y, width, height, b->pixels)) return nullptr;
  return b.release();
}

void FreeBitmap(qzBitmap* bitmap) {
  if (!bitmap) return;
  qzgfx::Free(bitmap->pixels);
  qzgfx::Free(bitmap);
}

// Fills a description of the bitmap's memory and takes no actual lock. Pixels are borrowed, so the
// description is good only while the bitmap lives. On failure the result is 0 and a non-null lock
// is left in its default state.
int LockBitmap(const qzBitmap* bitmap, qzBitmapLock* lock) {
  if (!lock) return 0;
  *lock = qzBitmapLock{};
  if (!bitmap || !bitmap->pixels || bitmap->bytesPerPixel <= 0) return 0;
  lock->pixels = bitmap->pixels;
  lock->valid = 1;
  lock->pixelFormat = bitmap->pixelFormat;
  lock->bytesPerPixel = bitmap->bytesPerPixel;
  // The stride counts pixels, not bytes: a 100-pixel row of 400 bytes at 4 bytes per pixel gives
  // 100. Code that steps through rows with a byte pointer must multiply it back.
  lock->stride = bitmap->bytesPerRow / bitmap->bytesPerPixel;
  lock->width = bitmap->width;
  lock->height = bitmap->height;
  return 1;
}

// Nothing to undo, since LockBitmap only copies fields.
void UnlockBitmap(qzBitmapLock*) {}

qzPlane* AllocMaskPlane(int32_t width, int32_t height, int) {
  // A negative width is turned away before it reaches the row-length calculation. The last
  // parameter has no effect.
  if (width < 0) return nullptr;
  return AllocPlane(width, height, MaskBytesPerRow(width));
}

// One byte per pixel, so the row length equals the width.
qzPlane* AllocAlphaPlane(int32_t width, int32_t height, int) { return AllocPlane(width, height, width); }

// Makes a heap record around a buffer that stays the caller's: the data is not copied and must
// outlive the plane. FreeMaskPlane later releases the record alone.
qzPlane* WrapPlaneBuffer(uint8_t* data, int32_t width, int32_t height, int32_t bytesPerRow) {
  qzPlane* p = AllocRecord<qzPlane>();
  if (!p) return nullptr;
  p->data = data;
  p->width = width;
  p->height = height;
  p->bytesPerRow = bytesPerRow;
  p->notOwned = 1;
  return p;
}

// The size 0 x 0 stands for unknown: ReadBitmapPixel and WriteBitmapPixel then skip the upper
// bounds test, leaving the caller to keep coordinates inside the buffer.
qzPlane* WrapMaskBuffer(uint8_t* data, int32_t bytesPerRow) { return WrapPlaneBuffer(data, 0, 0, bytesPerRow); }

void FreeMaskPlane(qzPlane* plane) {
  if (!plane) return;
  // Wrapped buffers belong to someone else, so only the record goes. The static planes from the
  // WrapTemp functions must not be passed here, because the record itself is freed in either case.
  if (!plane->notOwned) qzgfx::Free(plane->data);
  qzgfx::Free(plane);
}

void FreeAlphaPlane(qzPlane* plane) { FreeMaskPlane(plane); }

qzPlane* WrapTempMaskPlane(uint8_t* data, int32_t width, int32_t height) {
  gTempMask.data = data;
  gTempMask.width = width;
  gTempMask.height = height;
  gTempMask.bytesPerRow = MaskBytesPerRow(width);
  gTempMask.notOwned = 1;
  return &gTempMask;
}

// Only the data and row length are set. Width and height are left as they were, so users must get
// the size from elsewhere.
qzPlane* WrapTempAlphaPlane(uint8_t* data, int32_t bytesPerRow) {
  gTempAlpha.data = data;
  gTempAlpha.bytesPerRow = bytesPerRow;
  gTempAlpha.notOwned = 1;
  return &gTempAlpha;
}

// Copies row by row because the two row lengths may differ; the smaller one limits each copy. A
// wider copy keeps zero bits on the right. The source must have at least height rows, as that many
// are read.
qzPlane* CloneMask(const qzPlane* mask, int32_t width, int32_t height) {
  if (!mask) return nullptr;
  qzPlane* p = AllocMaskPlane(width, height, 1);
  if (!p) return nullptr;
  const int32_t bpr = std::min(p->bytesPerRow, mask->bytesPerRow);
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(p->data + static_cast<size_t>(y) * p->bytesPerRow,
                mask->data + static_cast<size_t>(y) * mask->bytesPerRow, static_cast<size_t>(bpr));
  return p;
}

// Works like CloneMask with one byte per pixel: extra columns in a wider copy stay 0.
qzPlane* CloneAlphaChannel(const qzPlane* alpha, int32_t width, int32_t height) {
  if (!alpha) return nullptr;
  qzPlane* p = AllocAlphaPlane(width, height, 1);
  if (!p) return nullptr;
  const int32_t bpr = std::min(p->bytesPerRow, alpha->bytesPerRow);
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(p->data + static_cast<size_t>(y) * p->bytesPerRow,
                alpha->data + static_cast<size_t>(y) * alpha->bytesPerRow, static_cast<size_t>(bpr));
  return p;
}

// Packs 0xRRGGBB into the format's pixel value; an unknown format gives 0. For RGB565, 0xFF8040
// becomes 31 << 11 | 32 << 5 | 8 = 0xFC08. The 16-bit formats drop the low bits of each channel.
uint32_t ConvertRGBToPixel(uint32_t colour, int32_t format) {
  const uint32_t r = (colour >> 16) & 255, g = (colour >> 8) & 255, b = colour & 255;
  auto p555 = [](uint32_t hi, uint32_t mid, uint32_t lo) { return ((hi >> 3) << 10) | ((mid >> 3) << 5) | (lo >> 3); };
  auto p565 = [](uint32_t hi, uint32_t mid, uint32_t lo) { return ((hi >> 3) << 11) | ((mid >> 2) << 5) | (lo >> 3); };
  auto sw = [](uint32_t v) { return static_cast<uint32_t>(Swap16(static_cast<uint16_t>(v))); };
  switch (format) {
    case QZPF_RGB555: return p555(r, g, b);
    case QZPF_BGR555: return p555(b, g, r);
    case QZPF_RGB555_SWAPPED: return sw(p555(r, g, b));
    case QZPF_BGR555_SWAPPED: return sw(p555(b, g, r));
    case QZPF_RGB565: return p565(r, g, b);
    case QZPF_BGR565: return p565(b, g, r);
    case QZPF_RGB565_SWAPPED: return sw(p565(r, g, b));
    case QZPF_BGR565_SWAPPED: return sw(p565(b, g, r));
    case QZPF_RGB24: return (r << 16) | (g << 8) | b;
    case QZPF_BGR24: return (b << 16) | (g << 8) | r;
    case QZPF_XRGB32: return (r << 16) | (g << 8) | b;
    // The same value as a byte swap of 0x00RRGGBB, which is why the ARGB routines can convert with
    // one bswap: 0x112233 becomes 0x33221100.
    case QZPF_BGRX32: return (b << 24) | (g << 16) | (r << 8);
    case QZPF_RGBX32: return (r << 24) | (g << 16) | (b << 8);
    default: return 0;
  }
}

// The reverse of ConvertRGBToPixel, reading from memory. An unknown format leaves rgb untouched,
// so callers should initialise it.
void ConvertPixelToRGB(const uint8_t* pixel, int32_t format, uint8_t rgb[3]) {
  // The range tests and the parity test below depend on the order of the format constants: 555
  // formats before 565 ones, and those with red in the high bits on even values. Renumbering them
  // would break the decoding.
  if (format >= QZPF_RGB555 && format <= QZPF_BGR565_SWAPPED) {
    uint16_t w = Load16(pixel);
    if (format == QZPF_RGB555_SWAPPED || format == QZPF_BGR555_SWAPPED || format == QZPF_RGB565_SWAPPED ||
        format == QZPF_BGR565_SWAPPED)
      w = Swap16(w);
    uint32_t hi, mid, lo;
    if (format <= QZPF_BGR555_SWAPPED) {
      // Channels are shifted up to 8 bits with zeros below, not stretched. A full 5-bit value of
      // 31 therefore returns as 248, and white does not survive a round trip through a 16-bit
      // format.
      hi = (w & 0x7C00u) >> 7;
      mid = (w & 0x3E0u) >> 2;
      lo = (w & 0x1Fu) << 3;
    } else {
      hi = (w & 0xF800u) >> 8;
      mid = (w & 0x7E0u) >> 3;
      lo = (w & 0x1Fu) << 3;
    }
    const bool redHigh = (format % 2) == 0;
    rgb[0] = static_cast<uint8_t>(redHigh ? hi : lo);
    rgb[1] = static_cast<uint8_t>(mid);
    rgb[2] = static_cast<uint8_t>(redHigh ? lo : hi);
    return;
  }
  switch (format) {
    case QZPF_RGB24:
      rgb[0] = pixel[0];
      rgb[1] = pixel[1];
      rgb[2] = pixel[2];
      return;
    case QZPF_BGR24:
      rgb[0] = pixel[2];
      rgb[1] = pixel[1];
      rgb[2] = pixel[0];
      return;
    case QZPF_XRGB32: {
      const uint32_t v = Load32(pixel);
      rgb[0] = v >> 16;
      rgb[1] = v >> 8;
      rgb[2] = v;
      return;
    }
    case QZPF_BGRX32: {
      const uint32_t v = Load32(pixel);
      rgb[0] = v >> 8;
      rgb[1] = v >> 16;
      rgb[2] = v >> 24;
      return;
    }
    case QZPF_RGBX32: {
      const uint32_t v = Load32(pixel);
      rgb[0] = v >> 24;
      rgb[1] = v >> 16;
      rgb[2] = v >> 8;
      return;
    }
    default: return;
  }
}

void StoreRGBPixel(uint8_t* pixel, int32_t format, const uint8_t rgb[3]) {
  const uint32_t r = rgb[0], g = rgb[1], b = rgb[2];
  if (format >= QZPF_RGB555 && format <= QZPF_BGR565_SWAPPED) {
    Store16(pixel, static_cast<uint16_t>(ConvertRGBToPixel((r << 16) | (g << 8) | b, format)));
    return;
  }
  // The 24-bit formats are stored byte by byte, since a 32-bit store would overwrite the first
  // byte of the next pixel.
  switch (format) {
    case QZPF_RGB24:
      pixel[0] = rgb[0];
      pixel[1] = rgb[1];
      pixel[2] = rgb[2];
      return;
    case QZPF_BGR24:
      pixel[0] = rgb[2];
      pixel[1] = rgb[1];
      pixel[2] = rgb[0];
      return;
    case QZPF_XRGB32:
    case QZPF_BGRX32:
    case QZPF_RGBX32: Store32(pixel, ConvertRGBToPixel((r << 16) | (g << 8) | b, format)); return;
    default: return;
  }
}

// Blends each channel from c1 towards c2 in 256ths: ratio 0 gives c1 and 256 gives c2 exactly,
// while 128 between 0 and 255 gives 127. The ratio is not clamped, and values outside 0 to 256 can
// wrap within a channel.
uint32_t MixColor(uint32_t c1, uint32_t c2, int32_t ratio) {
  uint32_t out = 0;
  for (int shift = 16; shift >= 0; shift -= 8) {
    const int32_t a = static_cast<int32_t>((c1 >> shift) & 255), b = static_cast<int32_t>((c2 >> shift) & 255);
    const int64_t v = a + ((static_cast<int64_t>(b - a) * ratio) >> 8);
    out |= (static_cast<uint32_t>(v) & 255u) << shift;
  }
  return out;
}

// Gives 0xRRGGBB for a bitmap, or the bit for a mask. Positions outside give 0, which cannot be
// told apart from black or a clear bit. The isMask flag must match the real type, because the
// pointer is cast on its word.
uint32_t ReadBitmapPixel(const void* object, int32_t x, int32_t y, int isMask) {
  if (!object) return 0;
  if (isMask) {
    const auto* p = static_cast<const qzPlane*>(object);
    if (!p->data || x < 0 || y < 0) return 0;
    if (p->width > 0 && (x >= p->width || y >= p->height)) return 0;
    return static_cast<uint32_t>(MaskBit(p->data, p->bytesPerRow, x, y));
  }
  const auto* b = static_cast<const qzBitmap*>(object);
  if (!b->pixels || x < 0 || y < 0 || x >= b->width || y >= b->height || b->bytesPerPixel < 2) return 0;
  uint8_t rgb[3] = {0, 0, 0};
  ConvertPixelToRGB(b->pixels + static_cast<size_t>(y) * b->bytesPerRow + static_cast<size_t>(x) * b->bytesPerPixel,
                    b->pixelFormat, rgb);
  return (uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | rgb[2];
}

namespace {

// Clips silently, so callers may pass positions outside the bitmap.
void PutPixel(qzBitmap* b, int64_t x, int64_t y, uint32_t colour) {
  if (x < 0 || y < 0 || x >= b->width || y >= b->height || b->bytesPerPixel < 2) return;
  const uint8_t rgb[3] = {static_cast<uint8_t>(colour >> 16), static_cast<uint8_t>(colour >> 8),
                          static_cast<uint8_t>(colour)};
  StoreRGBPixel(b->pixels + static_cast<size_t>(y) * b->bytesPerRow + static_cast<size_t>(x) * b->bytesPerPixel,
                b->pixelFormat, rgb);
}

}  // namespace

void WriteBitmapPixel(void* object, int32_t x, int32_t y, uint32_t value, int isMask) {
  if (!object) return;
  if (isMask) {
    auto* p = static_cast<qzPlane*>(object);
    if (!p->data || x < 0 || y < 0) return;
    if (p->width > 0 && (x >= p->width || y >= p->height)) return;
    // For a mask the value is a drawing mode, not a colour: 0, 2 and 5 set the bit, 1 clears it, 3
    // inverts it, and others leave it alone.
    const int32_t mode = static_cast<int32_t>(value);
    const int bit = MaskBit(p->data, p->bytesPerRow, x, y);
    switch (mode) {
      case 0:
      case 2:
      case 5: SetMaskBit(p->data, p->bytesPerRow, x, y, 1); break;
      case 1: SetMaskBit(p->data, p->bytesPerRow, x, y, 0); break;
      case 3: SetMaskBit(p->data, p->bytesPerRow, x, y, !bit); break;
      default: break;
    }
    return;
  }
  PutPixel(static_cast<qzBitmap*>(object), x, y, value);
}

namespace {

// The bytes one pixel of the format takes: 0 for formats the pixel writers do not store.
int StoredPixelSize(int32_t format) {
  if (format >= QZPF_RGB555 && format <= QZPF_BGR565_SWAPPED) return 2;
  if (format == QZPF_RGB24 || format == QZPF_BGR24) return 3;
  if (format >= QZPF_XRGB32 && format <= QZPF_RGBX32) return 4;
  return 0;
}

// The line's walk (error term dx - dy, both axes tested each step) with the pixel converted once. `Checked` tests
// every step against the bitmap; without it both ends lie inside, and so does every step between them.
template <int Size, bool Checked>
void WalkLine(qzBitmap* b, int64_t x, int64_t y, int64_t ex, int64_t ey, const uint8_t (&px)[4]) {
  const int64_t dx = ex > x ? ex - x : x - ex, dy = ey > y ? ey - y : y - ey;
  const int64_t sx = x < ex ? 1 : -1, sy = y < ey ? 1 : -1;
  const int64_t bpp = b->bytesPerPixel, bpr = b->bytesPerRow;
  const int64_t w = b->width, h = b->height;
  // Unchecked, the address follows the walk; checked, it is formed only for a step inside.
  uint8_t* p = Checked ? nullptr : b->pixels + y * bpr + x * bpp;
  // In the checked walk p is null, and zero steps keep it from ever moving.
  const int64_t stepX = Checked ? 0 : sx * bpp, stepY = Checked ? 0 : sy * bpr;
  // From (0,0) to (3,1), dx is 3, dy is 1 and the error starts at 2. The walk writes (0,0), (1,0),
  // (2,1) and (3,1): the second step has e2 = 2, which passes both tests and moves diagonally.
  int64_t err = dx - dy;
  for (;;) {
    // In the checked branch, the unsigned casts turn negative coordinates into huge values, so one
    // comparison per axis covers both edges.
    if (!Checked) std::memcpy(p, px, Size);
    else if (static_cast<uint64_t>(x) < static_cast<uint64_t>(w) && static_cast<uint64_t>(y) < static_cast<uint64_t>(h))
      std::memcpy(b->pixels + y * bpr + x * bpp, px, Size);
    // Tested after the write, so the end point is included and a line whose ends coincide still
    // draws one pixel.
    if (x == ex && y == ey) break;
    // Both tests read the error before either step, as selects rather than branches: on a slanted line they
    // alternate in no pattern a predictor could follow.
    const int64_t e2 = 2 * err;
    const bool moveX = e2 > -dy, moveY = e2 < dx;
    err += (moveY ? dx : 0) - (moveX ? dy : 0);
    x += moveX ? sx : 0;
    y += moveY ? sy : 0;
    p += (moveX ? stepX : 0) + (moveY ? stepY : 0);
  }
}

template <int Size>
void WalkLine(qzBitmap* b, int64_t x, int64_t y, int64_t ex, int64_t ey, const uint8_t (&px)[4]) {
  const auto inside = [b](int64_t px, int64_t py) { return px >= 0 && py >= 0 && px < b->width && py < b->height; };
  // The per-step test is paid for only when an end lies outside. Such a line is walked in full and
  // merely not written outside, which keeps its slope exact where moving the ends to the border
  // could shift it.
  if (inside(x, y) && inside(ex, ey)) WalkLine<Size, false>(b, x, y, ex, ey, px);
  else WalkLine<Size, true>(b, x, y, ex, ey, px);
}

}  // namespace

void DrawBitmapLine(qzBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) {
  if (!bitmap || !bitmap->pixels || bitmap->bytesPerPixel < 2) return;
  // The number of bytes copied comes from the format, but the distance between pixels from
  // bytesPerPixel, so the two fields must agree.
  const int size = StoredPixelSize(bitmap->pixelFormat);
  if (!size) return;
  // The coordinates travel as 16-bit values, which also bounds the walk.
  auto c16 = [](int32_t v) { return static_cast<int64_t>(std::clamp<int32_t>(v, -32768, 32767)); };
  // A clamped end changes the line's direction: x = 40000 becomes 32767 while y stays. With at
  // most 65535 steps per axis, the walk ends after at most 65536 points.
  const int64_t x = c16(x1), y = c16(y1), ex = c16(x2), ey = c16(y2);
  const uint8_t rgb[3] = {static_cast<uint8_t>(colour >> 16), static_cast<uint8_t>(colour >> 8),
                          static_cast<uint8_t>(colour)};
  uint8_t px[4] = {};
  StoreRGBPixel(px, bitmap->pixelFormat, rgb);
  switch (size) {
    case 2: WalkLine<2>(bitmap, x, y, ex, ey, px); break;
    case 3: WalkLine<3>(bitmap, x, y, ex, ey, px); break;
    default: WalkLine<4>(bitmap, x, y, ex, ey, px); break;
  }
}

void FreeARGBBuffer(uint32_t* buffer) { qzgfx::Free(buffer); }

// Returns a new width x height buffer of 0xAARRGGBB words, to be released with FreeARGBBuffer.
// Where the bitmap is smaller than the request, the remaining words stay zero.
uint32_t* ReadBitmapARGB(const qzBitmap* bitmap, int32_t width, int32_t height) {
  if (!qzgfx::SizeAllowed(width, height)) return nullptr;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  // Zeroed, so formats this routine does not translate leave defined words.
  auto* out = static_cast<uint32_t*>(qzgfx::Alloc(n * 4, true));
  if (!out) return nullptr;
  qzBitmapLock lk;
  if (!LockBitmap(bitmap, &lk) || lk.bytesPerPixel != 4) {
    // A null bitmap is a failure, but one that exists and cannot be read as 4-byte pixels yields
    // the zeroed buffer.
    if (!bitmap) {
      qzgfx::Free(out);
      return nullptr;
    }
    return out;
  }
  const int32_t w = std::min(width, lk.width), h = std::min(height, lk.height);
  for (int32_t y = 0; y < h; ++y) {
    const auto* src = reinterpret_cast<const uint32_t*>(lk.pixels) + static_cast<size_t>(y) * lk.stride;
    uint32_t* dst = out + static_cast<size_t>(y) * width;
    // The unused byte of the pixel ends up in the top byte of the word, so it is no dependable
    // alpha value; MakeARGBImage sets it where it has to be opaque.
    if (lk.pixelFormat == QZPF_XRGB32) std::memcpy(dst, src, static_cast<size_t>(w) * 4);
    else if (lk.pixelFormat == QZPF_BGRX32)
      for (int32_t x = 0; x < w; ++x) dst[x] = __builtin_bswap32(src[x]);
  }
  return out;
}

// Outputs are written only on success, and a null output pointer means that the object is freed
// here. The key 0xFFFFFFFF asks for no mask; any other key must have a zero top byte, since pixels
// are compared by their low 24 bits.
int CreateBitmapFromARGB(const uint32_t* argb, uint32_t key, int32_t width, int32_t height, qzBitmap** bitmapOut,
                         qzPlane** maskOut) {
  qzBitmap* b = AllocBitmap(width, height);
  if (!b) return kErrOutOfMemory;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  auto* px = reinterpret_cast<uint32_t*>(b->pixels);
  for (size_t i = 0; i < n; ++i) px[i] = __builtin_bswap32(argb[i]);
  if (key == 0xFFFFFFFFu) {
    if (bitmapOut) *bitmapOut = b;
    else FreeBitmap(b);
    if (maskOut) *maskOut = nullptr;
    return 0;
  }
  qzPlane* m = AllocMaskPlane(width, height, 1);
  if (!m) {
    FreeBitmap(b);
    return kErrOutOfMemory;
  }
  // The new mask starts all clear, so only pixels that differ from the key need a bit. A set bit
  // marks a pixel that is kept.
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      if ((argb[static_cast<size_t>(y) * width + x] & 0xFFFFFFu) != key) SetMaskBit(m->data, m->bytesPerRow, x, y, 1);
  if (bitmapOut) *bitmapOut = b;
  else FreeBitmap(b);
  if (maskOut) *maskOut = m;
  else FreeMaskPlane(m);
  return 0;
}

// Builds on ReadBitmapARGB and applies the mask first, then the alpha plane, whose value replaces
// the top byte the mask step left. Both planes must cover width x height, because they are indexed
// without bounds checks.
uint32_t* MakeARGBImage(const qzBitmap* bitmap, int32_t width, int32_t height, const qzPlane* mask,
                        const qzPlane* alpha, uint32_t colour, int maskAsAlpha) {
  uint32_t* out = ReadBitmapARGB(bitmap, width, height);
  if (!out) return nullptr;
  if (mask) {
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        uint32_t& w = out[static_cast<size_t>(y) * width + x];
        const int bit = MaskBit(mask->data, mask->bytesPerRow, x, y);
        // With maskAsAlpha the bit becomes alpha 255 or 0 and the colour stays. Otherwise a clear
        // bit replaces the whole word, top byte included, with the given colour.
        if (maskAsAlpha) w = (w & 0xFFFFFFu) | (bit ? 0xFF000000u : 0u);
        else if (!bit) w = colour;
      }
  }
  if (alpha) {
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        uint32_t& w = out[static_cast<size_t>(y) * width + x];
        const uint8_t a = alpha->data[static_cast<size_t>(y) * alpha->bytesPerRow + x];
        w = (w & 0xFFFFFFu) | (uint32_t{a} << 24);
        if (a == 0) w |= colour & 0xFFFFFFu;
      }
  }
  // Without either plane the image is made fully opaque, overriding whatever the spare byte held.
  if (!mask && !alpha) {
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < n; ++i) out[i] |= 0xFF000000u;
  }
  return out;
}

// The result is pointer-sized because some attributes are addresses. The same number can mean
// different things for the two kinds: 0 gives a plane's data address but a bitmap's width. Null
// objects and unlisted attributes give 0.
intptr_t GetBitmapAttr(const void* object, int isPlane, int32_t attr) {
  if (!object) return 0;
  if (isPlane) {
    const auto* p = static_cast<const qzPlane*>(object);
    switch (attr) {
      case 0:
      case 3:
      case 4: return reinterpret_cast<intptr_t>(p->data);
      case 1:
      case 2: return p->bytesPerRow;
      case 11: return reinterpret_cast<intptr_t>(p);
      case 19: return p->width;
      default: return 0;
    }
  }
  const auto* b = static_cast<const qzBitmap*>(object);
  switch (attr) {
    case 0:
    case 3:
    case 4: return b->width;
    case 1:
    case 2: return b->bytesPerRow;
    case 11: return reinterpret_cast<intptr_t>(b);
    // The row length that a mask of this bitmap's width would have; no mask needs to exist.
    case 12: return MaskBytesPerRow(b->width);
    case 18: return b->width;  // the drawing surface's row length in pixels
    case 19: return b->height;
    case 22: return 32;
    default: return 0;
  }
}

// The drawing routines above write to memory before they return, so they leave nothing pending to
// wait for.
void SyncBlitter() {}
void SyncDisplayStub() {}
uint32_t QueryDirectBlit() { return 0; }
