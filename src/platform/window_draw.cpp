// Drawing into windows: every pixel goes into the display's framebuffer (format 11) and marks the rectangle
// it changed; presentation hands the changed rectangle to the window system.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/pixels.h"
#include "platform/platform.h"
#include "platform/window_system.h"

namespace qz {
namespace {

// Largest framebuffer side; bigger windows cannot be shown anyway.
constexpr int64_t kMaxSide = 16384;

// The format-11 word of a colour 0xRRGGBB with the given pad byte.
uint32_t pixelWord(uint32_t colour, uint8_t pad) {
  // Building the word from bytes keeps the memory order pad, R, G, B whatever the machine's byte
  // order. Colour 0x112233 with pad 0xFF gives the bytes FF 11 22 33, which a little-endian
  // machine reads as the word 0x332211FF.
  const uint8_t bytes[4] = {pad, static_cast<uint8_t>(colour >> 16), static_cast<uint8_t>(colour >> 8),
                            static_cast<uint8_t>(colour)};
  uint32_t w;
  std::memcpy(&w, bytes, 4);
  return w;
}

// The word whose memory bytes are (0, 0xFF, 0xFF, 0xFF).
uint32_t colourMaskWord() { return pixelWord(0xFFFFFF, 0); }

// The display's platform part when its window exists.
qzDisplayPlatform* drawable(qzDisplay* d) {
  if (!d || !d->platform || !d->platform->window) return nullptr;
  return d->platform;
}

// Brings the framebuffer to the display's current size and returns whether it holds pixels at all.
// The drawing calls come through here first, so a changed d->width or d->height takes effect at
// the next draw. When the allocation fails, the old buffer and its size stay as they were.
bool ensureFramebuffer(qzDisplay* d) {
  qzDisplayPlatform* dp = d->platform;
  const int64_t w = std::clamp<int64_t>(d->width, 0, kMaxSide), h = std::clamp<int64_t>(d->height, 0, kMaxSide);
  if (w == dp->fbWidth && h == dp->fbHeight && dp->framebuffer.size() == static_cast<size_t>(w * h))
    return w > 0 && h > 0;
  std::vector<uint32_t> fb;
  try {
    fb.assign(static_cast<size_t>(w * h), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The top-left part common to both sizes survives: going from 100x50 to 80x60 copies 50 rows of
  // 80 pixels and leaves the 10 new rows at 0. Old and new rows differ in length, hence the copy
  // row by row.
  const int32_t cw = std::min<int32_t>(static_cast<int32_t>(w), dp->fbWidth);
  const int32_t ch = std::min<int32_t>(static_cast<int32_t>(h), dp->fbHeight);
  for (int32_t y = 0; y < ch; ++y)
    std::memcpy(&fb[static_cast<size_t>(y) * w], &dp->framebuffer[static_cast<size_t>(y) * dp->fbWidth],
                static_cast<size_t>(cw) * 4);
  dp->framebuffer.swap(fb);
  dp->fbWidth = static_cast<int32_t>(w);
  dp->fbHeight = static_cast<int32_t>(h);
  // A former dirty rectangle was measured against the old size, so the whole new buffer counts as
  // changed.
  dp->dirty = {0, 0, dp->fbWidth, dp->fbHeight};
  return w > 0 && h > 0;
}

// Clips (x, y, w, h) to the framebuffer; false when nothing is left.
bool clipRect(const qzDisplayPlatform* dp, int64_t& x, int64_t& y, int64_t& w, int64_t& h) {
  // The far edges are taken before x and y move, so a cut on the left also shrinks the width: x =
  // -3 and w = 10 on a framebuffer 5 wide end as x = 0 and w = 5. The 64-bit sums cannot overflow
  // for coordinates that started as 32-bit values.
  int64_t x1 = x + w, y1 = y + h;
  x = std::max<int64_t>(x, 0);
  y = std::max<int64_t>(y, 0);
  x1 = std::min<int64_t>(x1, dp->fbWidth);
  y1 = std::min<int64_t>(y1, dp->fbHeight);
  w = x1 - x;
  h = y1 - y;
  return w > 0 && h > 0;
}

// Expects a rectangle already clipped by the caller; the narrowing casts then lose nothing.
void markDirty(qzDisplayPlatform* dp, int64_t x, int64_t y, int64_t w, int64_t h) {
  dp->dirty.add(
      {static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(x + w), static_cast<int32_t>(y + h)});
}

// In a shaped window the pad byte serves as the pixel's alpha, so fills and lines are made opaque
// there; in other windows it is 0.
uint8_t drawPad(const qzDisplayPlatform* dp) { return dp->transparent ? 0xFF : 0; }

// Tests the bounds for the single pixel, because qzosWindowLine walks its whole length without
// clipping first.
void plot(qzDisplayPlatform* dp, int64_t x, int64_t y, uint32_t word) {
  if (x < 0 || y < 0 || x >= dp->fbWidth || y >= dp->fbHeight) return;
  dp->framebuffer[static_cast<size_t>(y) * dp->fbWidth + x] = word;
}

// A shaped window's alpha plane goes into the pad bytes of the rectangle.
void mergeAlpha(qzDisplayPlatform* dp, int64_t x, int64_t y, int64_t w, int64_t h) {
  // The plane shares its row and column indices with the framebuffer, so once the two differ in
  // size, as after a resize, it can no longer be applied.
  if (!dp->transparent || dp->alphaPlane.size() != dp->framebuffer.size()) return;
  for (int64_t r = y; r < y + h; ++r) {
    uint32_t* row = &dp->framebuffer[static_cast<size_t>(r) * dp->fbWidth];
    const uint8_t* a = &dp->alphaPlane[static_cast<size_t>(r) * dp->fbWidth];
    // OR can raise a pad byte but not lower it: a pixel with pad 0 under plane value 0x80 gets
    // 0x80, while one already at 0xFF stays opaque.
    for (int64_t c = x; c < x + w; ++c) reinterpret_cast<uint8_t*>(&row[c])[0] |= a[c];
  }
}

}  // namespace

// The hook may draw, so callers run it before they read the dirty rectangle or the pixels.
void RunBeforePresent(qzDisplay* d) {
  if (auto hook = windowSystem().hooks.beforePresent; hook && d) hook(d);
}

void PresentDisplay(qzDisplay* d) {
  RunBeforePresent(d);
  qzDisplayPlatform* dp = drawable(d);
  if (!dp || dp->dirty.empty() || dp->framebuffer.empty()) return;
  qzosRect r = dp->dirty;
  r.x0 = std::max(r.x0, 0);
  r.y0 = std::max(r.y0, 0);
  r.x1 = std::min(r.x1, dp->fbWidth);
  r.y1 = std::min(r.y1, dp->fbHeight);
  // Reset before the empty test, so a rectangle that lies wholly outside the framebuffer is
  // dropped too instead of being tried again.
  dp->dirty = {};
  if (r.empty()) return;
  platform().windows->present(dp->window, reinterpret_cast<const uint8_t*>(dp->framebuffer.data()), dp->fbWidth,
                              dp->fbHeight, dp->fbWidth * 4, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
}

void PresentDirtyWindows() {
  for (qzDisplay* d = DisplayList; d; d = d->next) PresentDisplay(d);
}

int WriteFramebufferPng(const qzDisplay* d, const std::string& path) {
  if (!d || !d->platform || d->platform->framebuffer.empty()) return 1;
  const qzDisplayPlatform* dp = d->platform;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  const bool alpha = dp->transparent != 0;
  const int channels = alpha ? 4 : 3;
  // Allocated ahead of setjmp, so a jump back out of libpng does not bypass the vector's
  // construction or destruction.
  std::vector<uint8_t> row(static_cast<size_t>(dp->fbWidth) * channels);
  int rc = 1;
  // libpng reports an error by jumping back to this point with a nonzero value. The block is then
  // skipped with rc still 1, and the clean-up below runs on both paths.
  if (png && info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_set_IHDR(png, info, dp->fbWidth, dp->fbHeight, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < dp->fbHeight; ++y) {
      const auto* src = reinterpret_cast<const uint8_t*>(&dp->framebuffer[static_cast<size_t>(y) * dp->fbWidth]);
      uint8_t* out = row.data();
      for (int32_t x = 0; x < dp->fbWidth; ++x, src += 4) {
        *out++ = src[1];
        *out++ = src[2];
        *out++ = src[3];
        // The pad byte comes first in memory but PNG wants alpha last: FF 11 22 33 is written as
        // 11 22 33 FF.
        if (alpha) *out++ = src[0];
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    rc = 0;
  }
  png_destroy_write_struct(&png, &info);
  // Closing flushes buffered data, so a full disk may show up only here.
  if (std::fclose(f) != 0) rc = 1;
  return rc;
}

// Framebuffer set-up for a newly opened or resized window (windows.cpp).
bool PrepareFramebuffer(qzDisplay* d) { return ensureFramebuffer(d); }

}  // namespace qz

using qz::drawable;

void qzosWindowBlit(const qzosPixelView& bitmap, int32_t sx, int32_t sy, qzDisplay* d, int32_t dx, int32_t dy,
                    int32_t w, int32_t h, int32_t sw, int32_t sh, uint32_t flags) {
  qzDisplayPlatform* dp = drawable(d);
  if (!dp || !bitmap.pixels) return;
  // The flag lifts the open-state test, but drawable has already insisted on a back end window.
  if (!(flags & QZOS_BLIT_EVEN_IF_CLOSED) && d->state != QZ_DISPSTATE_OPEN) return;
  if (!qz::ensureFramebuffer(d) || w <= 0 || h <= 0) return;
  // A shaped window keeps the source's pad byte as alpha; otherwise the mask sets it to 0.
  const uint32_t keep = dp->transparent ? 0xFFFFFFFFu : qz::colourMaskWord();
  const bool scaled = sw != 0 && sh != 0;
  if (!scaled) {
    // Clip the source to the bitmap and the destination to the framebuffer, moving both together.
    int64_t x0 = sx, y0 = sy, ww = w, hh = h, tx = dx, ty = dy;
    // One axis at a time: a start before 0 moves the other side's start along, then the size is cut to the limit.
    const auto cut = [](int64_t& at, int64_t& other, int64_t& size, int64_t limit) {
      if (at < 0) {
        size += at;
        other -= at;
        at = 0;
      }
      size = std::min<int64_t>(size, limit - at);
    };
    // With x0 = -2, tx = 10, ww = 8 and a bitmap 5 wide, the first cut gives x0 = 0, tx = 12, ww =
    // 5. The later cuts against the framebuffer move the source start forward by what they take
    // off the size, so the source stays inside the bitmap.
    cut(x0, tx, ww, bitmap.width);
    cut(y0, ty, hh, bitmap.height);
    cut(tx, x0, ww, dp->fbWidth);
    cut(ty, y0, hh, dp->fbHeight);
    if (ww <= 0 || hh <= 0) return;
    for (int64_t r = 0; r < hh; ++r) {
      const uint8_t* src = bitmap.pixels + (y0 + r) * static_cast<int64_t>(bitmap.bytesPerRow) + x0 * 4;
      uint32_t* dst = &dp->framebuffer[static_cast<size_t>(ty + r) * dp->fbWidth + tx];
      if (keep == 0xFFFFFFFFu) {
        std::memcpy(dst, src, static_cast<size_t>(ww) * 4);
      } else if ((reinterpret_cast<uintptr_t>(src) & 3) == 0) {
        // A bitmap row is never the framebuffer.
        const uint32_t* __restrict in = reinterpret_cast<const uint32_t*>(src);
        uint32_t* __restrict out = dst;
        for (int64_t c = 0; c < ww; ++c) out[c] = in[c] & keep;
      } else {
        // A source row that is not 4-byte aligned may not be read through a uint32_t pointer, so
        // each word is copied out.
        for (int64_t c = 0; c < ww; ++c) {
          uint32_t word;
          std::memcpy(&word, src + c * 4, 4);
          dst[c] = word & keep;
        }
      }
    }
    qz::mergeAlpha(dp, tx, ty, ww, hh);
    qz::markDirty(dp, tx, ty, ww, hh);
    return;
  }
  // Scaled: the rectangle fills sw x sh at the origin; each target pixel takes the source pixel under its
  // centre.
  if (sw < 0 || sh < 0) return;
  // The target starts at the origin, so clipping can only trim its right and bottom; column and
  // row numbers still count from the unclipped sw x sh grid.
  int64_t tx = 0, ty = 0, tw = sw, th = sh;
  if (!qz::clipRect(dp, tx, ty, tw, th)) return;
  // The source column is the same for each row, so the divisions are done once. Doubling both
  // sides puts the sample at the pixel centre without fractions: w = 2 stretched to sw = 4 gives
  // 2/8, 6/8, 10/8 and 14/8, that is source columns 0, 0, 1, 1 after sx.
  std::vector<int64_t> column(static_cast<size_t>(tw));
  for (int64_t c = 0; c < tw; ++c)
    column[c] = sx + ((2 * c + 1) * static_cast<int64_t>(w)) / (2 * static_cast<int64_t>(sw));
  for (int64_t r = 0; r < th; ++r) {
    const int64_t srcY = sy + ((2 * r + 1) * static_cast<int64_t>(h)) / (2 * static_cast<int64_t>(sh));
    // Target pixels whose source lies outside the bitmap keep what they showed before.
    if (srcY < 0 || srcY >= bitmap.height) continue;
    const uint8_t* srow = bitmap.pixels + srcY * static_cast<int64_t>(bitmap.bytesPerRow);
    uint32_t* dst = &dp->framebuffer[static_cast<size_t>(r) * dp->fbWidth];
    for (int64_t c = 0; c < tw; ++c) {
      const int64_t srcX = column[c];
      if (srcX < 0 || srcX >= bitmap.width) continue;
      uint32_t word;
      std::memcpy(&word, srow + srcX * 4, 4);
      dst[c] = word & keep;
    }
  }
  qz::mergeAlpha(dp, 0, 0, tw, th);
  qz::markDirty(dp, 0, 0, tw, th);
}

void qzosWindowRectFill(qzDisplay* d, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour) {
  qzDisplayPlatform* dp = drawable(d);
  if (!dp || d->state != QZ_DISPSTATE_OPEN || !qz::ensureFramebuffer(d)) return;
  int64_t cx = x, cy = y, cw = width, ch = height;
  if (!qz::clipRect(dp, cx, cy, cw, ch)) return;
  // The pad is already 0xFF in a shaped window, so no merge with the alpha plane is needed.
  const uint32_t word = qz::pixelWord(colour, qz::drawPad(dp));
  for (int64_t r = cy; r < cy + ch; ++r) {
    uint32_t* row = &dp->framebuffer[static_cast<size_t>(r) * dp->fbWidth];
    std::fill(row + cx, row + cx + cw, word);
  }
  qz::markDirty(dp, cx, cy, cw, ch);
}

void qzosWindowWritePixel(qzDisplay* d, int32_t x, int32_t y, uint32_t colour) {
  qzosWindowRectFill(d, x, y, 1, 1, colour);
}

void qzosWindowLine(qzDisplay* d, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) {
  qzDisplayPlatform* dp = drawable(d);
  if (!dp || d->state != QZ_DISPSTATE_OPEN || !qz::ensureFramebuffer(d)) return;
  const uint32_t word = qz::pixelWord(colour, qz::drawPad(dp));
  // Bresenham: one pixel per step along the major axis; the minor axis steps when the error turns positive.
  const int64_t dx = x2 > x1 ? int64_t{x2} - x1 : int64_t{x1} - x2;
  const int64_t dy = y2 > y1 ? int64_t{y2} - y1 : int64_t{y1} - y2;
  const int64_t sx = x2 >= x1 ? 1 : -1, sy = y2 >= y1 ? 1 : -1;
  const bool steep = dy > dx;
  const int64_t major = steep ? dy : dx, minor = steep ? dx : dy;
  int64_t x = x1, y = y1;
  // For (0,0) to (3,1), major is 3 and minor 1, so the error starts at -1. It is 1 at the second
  // pixel, which moves y after plotting; the pixels are (0,0), (1,0), (2,1), (3,1).
  int64_t err = 2 * minor - major;
  for (int64_t i = 0; i <= major; ++i) {
    qz::plot(dp, x, y, word);
    if (err > 0) {
      if (steep) x += sx;
      else y += sy;
      err -= 2 * major;
    }
    err += 2 * minor;
    if (steep) y += sy;
    else x += sx;
  }
  // The line's bounding box is marked, with 1 added to each extent because both end points are
  // drawn.
  int64_t rx = std::min<int64_t>(x1, x2), ry = std::min<int64_t>(y1, y2);
  int64_t rw = dx + 1, rh = dy + 1;
  if (qz::clipRect(dp, rx, ry, rw, rh)) qz::markDirty(dp, rx, ry, rw, rh);
}

// Shows the frame, dumps it if asked, then sleeps out the rest of the frame interval. The dump
// runs the hook itself, since the presentation may have been left to the pass.
void qzosFlipDisplay(qzVmState*, qzDisplay* d) {
  if (!d || !d->platform) return;
  qz::WindowSystem& ws = qz::windowSystem();
  qz::Platform& p = qz::platform();
  qzDisplayPlatform* dp = d->platform;
  // With a limit above the screen's rate the pass-time presentation shows the frame; otherwise now.
  if (!(ws.frameLimitOn && ws.pacingRate > ws.refreshRate)) qz::PresentDisplay(d);
  if (!ws.dumpDir.empty() && dp->window) {
    qz::RunBeforePresent(d);
    char name[64];
    const long n = d->id.number > 0 ? d->id.number : static_cast<long>(dp->window);
    std::snprintf(name, sizeof name, "/display%ld-%05u.png", n, ++dp->dumpFrame);
    qz::WriteFramebufferPng(d, ws.dumpDir + name);
  }
  if (ws.pacingRate > 0) {
    // At a rate of 60 the interval is 16666 microseconds; a flip 10000 after the last one sleeps
    // 6666.
    const uint64_t interval = 1'000'000u / static_cast<uint64_t>(ws.pacingRate);
    const uint64_t now = p.clock().now();
    const uint64_t elapsed = now - dp->lastFlip;
    // A clock that went backwards would make the unsigned difference huge, so that case does not
    // sleep.
    if (now >= dp->lastFlip && elapsed < 1'000'000u && elapsed < interval) p.clock().sleepFor(interval - elapsed);
  }
  // Read again after the sleep, so the next interval counts from the end of this flip.
  dp->lastFlip = p.clock().now();
  dp->lastFlipTime = {static_cast<uint32_t>(dp->lastFlip / 1'000'000u),
                      static_cast<uint32_t>(dp->lastFlip % 1'000'000u)};
}

void qzosWindowBlit(const qzBitmap* bitmap, int32_t sx, int32_t sy, qzDisplay* d, int32_t dx, int32_t dy, int32_t w,
                    int32_t h, int32_t sw, int32_t sh, uint32_t flags) {
  if (!bitmap || !bitmap->pixels) return;
  qzosWindowBlit(qzosPixelView{bitmap->pixels, bitmap->width, bitmap->height, bitmap->bytesPerRow}, sx, sy, d, dx, dy,
                 w, h, sw, sh, flags);
}
