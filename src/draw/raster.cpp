/*
 * Turns lines, polygons and rectangles into pixels of a bitmap and its mask or alpha plane.
 * Polygons and thick lines are first drawn as coverage bytes into a temporary canvas, which is
 * then composited onto the target pixel by pixel or in whole runs; one-pixel lines skip the
 * canvas, and rectangles are filled directly. RenderShape sits on top: it allocates the images of
 * a shape and stacks shadow, edge and fill in that order, so that later passes cover earlier ones.
 * Antialiased filled shapes go through the alpha blits instead of the span writer. Throughout, an
 * alpha plane means that colours are stored unblended and the opacity goes into the plane.
 */
#include "draw/raster.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/error_codes.h"
#include "draw/canvas.h"
#include "draw/draw_style.h"
#include "draw/shape.h"
#include "graphics/blit.h"
#include "graphics/brush.h"
#include "graphics/clip_region.h"
#include "graphics/display.h"
#include "graphics/planes.h"
#include "graphics/transform.h"

namespace {

// One pass's pixel writer: the target and its planes, the colour and the level being written.
struct qzSpanTarget {
  // A null bitmap is allowed: then only the planes are written.
  qzBitmap* bitmap = nullptr;
  // Read at the target's own coordinates, not relative to the shape, so a pattern has to be laid
  // out like the target bitmap.
  const qzBitmap* source = nullptr;
  qzPlane* mask = nullptr;
  qzPlane* alpha = nullptr;
  int32_t format = QZPF_BGRX32;
  // The same colour twice: plain RGB for blending, and packed in the bitmap's format for direct
  // writes.
  uint32_t colour = 0, pixel = 0;
  // `base` stays fixed for the whole pass; `level` is what the next pixel is written with and is
  // put back to `base` after each drawing routine.
  int32_t level = 255, base = 255;
  const qzClipRegion* clip = nullptr;
  int32_t maskMode = 0;
};

uint32_t* PixelAt(qzBitmap* b, int32_t x, int32_t y) {
  // Rows are counted in bytes and pixels in 32-bit units, so the row offset must be added before
  // the cast; this holds only for bitmaps of four bytes per pixel.
  return reinterpret_cast<uint32_t*>(b->pixels + static_cast<int64_t>(y) * b->bytesPerRow) + x;
}

uint32_t Blend(uint32_t old, uint32_t now, int32_t level) {
  uint32_t out = 0;
  for (int shift = 16; shift >= 0; shift -= 8) {
    const int32_t a = static_cast<int32_t>((old >> shift) & 255), b = static_cast<int32_t>((now >> shift) & 255);
    // Works per channel: from 0 to 200 at level 128 gives 25600 >> 8 = 100. Because of the
    // division by 256, level 255 falls just short of the new colour (0 to 255 gives 254), so
    // callers write full levels directly instead of blending.
    out |= (static_cast<uint32_t>(a + (((b - a) * level) >> 8)) & 255u) << shift;
  }
  return out;
}

// Writes one pixel to every part of the target that contains it. Bitmap, mask and alpha are each
// tested against their own size, so a pixel outside one of them can still change the others.
void PlotSpanPixel(const qzSpanTarget& t, int32_t x, int32_t y) {
  if (const qzClipRegion* c = t.clip) {
    if (x < c->x || y < c->y || int64_t{x} >= int64_t{c->x} + c->width || int64_t{y} >= int64_t{c->y} + c->height)
      return;
    if (const qzPlane* m = c->mask.get()) {
      const int32_t mx = x - c->x, my = y - c->y;
      if (mx >= m->width || my >= m->height || !MaskBit(m->data, m->bytesPerRow, mx, my)) return;
    }
  }
  // A clip region does not rule out negative coordinates, and there may be no region at all; the
  // image tests below check only the upper bounds.
  if (x < 0 || y < 0) return;
  if (qzBitmap* b = t.bitmap; b && x < b->width && y < b->height) {
    uint32_t rgb = t.colour;
    bool have = true;
    if (t.source) {
      // Where the pattern source does not reach, the bitmap keeps its pixel, but mask and alpha
      // are still written.
      have = x < t.source->width && y < t.source->height;
      if (have)
        rgb = Pixel32ToRGB(*reinterpret_cast<const uint32_t*>(t.source->pixels +
                                                              static_cast<int64_t>(y) * t.source->bytesPerRow +
                                                              static_cast<int64_t>(x) * 4),
                           t.source->pixelFormat);
    }
    if (have) {
      uint32_t* p = PixelAt(b, x, y);
      // A pixel is blended only when it is partly opaque and there is no alpha plane to hold its
      // level.
      if (t.level >= 255 || t.alpha) *p = t.source ? RGBToPixel32(rgb, t.format) : t.pixel;
      else *p = RGBToPixel32(Blend(Pixel32ToRGB(*p, t.format), rgb, t.level), t.format);
    }
  }
  if (qzPlane* m = t.mask; m && m->data && x < m->width && y < m->height) {
    const int bit = MaskBit(m->data, m->bytesPerRow, x, y);
    switch (t.maskMode) {
      case 0:
      case 2:
      case 5: SetMaskBit(m->data, m->bytesPerRow, x, y, 1); break;
      case 1: SetMaskBit(m->data, m->bytesPerRow, x, y, 0); break;
      case 3: SetMaskBit(m->data, m->bytesPerRow, x, y, !bit); break;
      default: break;
    }
  }
  if (qzPlane* a = t.alpha; a && a->data && x < a->width && y < a->height)
    a->data[static_cast<int64_t>(y) * a->bytesPerRow + x] = static_cast<uint8_t>(t.level);
}

// Bits a..b (inclusive) of one mask row changed by the mask mode (0, 2, 5 set, 1 clear, 3 invert), whole bytes
// between the end bytes.
void ChangeRowBits(uint8_t* row, int64_t a, int64_t b, int32_t mode) {
  const auto apply = [mode](uint8_t& byte, uint8_t bits) {
    if (mode == 1) byte = static_cast<uint8_t>(byte & ~bits);
    else if (mode == 3) byte = static_cast<uint8_t>(byte ^ bits);
    else byte = static_cast<uint8_t>(byte | bits);
  };
  const int64_t first = a >> 3, last = b >> 3;
  // Bit 0 is the byte's highest bit. For a = 3 and b = 12, head is 0x1F (bits 3 to 7) and tail is
  // 0xF8 (bits 8 to 12).
  const auto head = static_cast<uint8_t>(0xFFu >> (a & 7));
  const auto tail = static_cast<uint8_t>(0xFFu << (7 - (b & 7)));
  // When both ends share a byte, the two masks are intersected: a = 2 and b = 5 give 0x3F & 0xFC =
  // 0x3C. Handling the ends separately would change bits outside the range, and inverting would
  // flip some twice.
  if (first == last) {
    apply(row[first], static_cast<uint8_t>(head & tail));
    return;
  }
  apply(row[first], head);
  for (int64_t i = first + 1; i < last; ++i) apply(row[i], 0xFF);
  apply(row[last], tail);
}

// The first index from i below n whose byte is (or, with `zero`, is not) 0; n when there is none. Eight bytes at a
// time: the lowest flagged byte of a word is the first match (the zero-byte test flags falsely only above a true
// zero), found by counting trailing zero bits in little-endian order.
int32_t Scan(const uint8_t* row, int32_t i, int32_t n, bool wantZero) {
  if constexpr (std::endian::native == std::endian::little) {
    // A word is read only when all eight bytes lie below n, so the read never passes the end;
    // memcpy is used since the row position need not be aligned. The byte loop below finishes the
    // rest, or does the whole job on big-endian machines.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, row + i, 8);
      const uint64_t hit = wantZero ? (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull : w;
      // Dividing the bit index by 8 gives the byte: a flag at bit 31 means byte 3.
      if (hit) return i + (std::countr_zero(hit) >> 3);
      i += 8;
    }
  }
  while (i < n && (row[i] == 0) != wantZero) ++i;
  return i;
}

// Writes the run of n pixels from (x, y) at the current level, as PlotSpanPixel would one by one: for a writer
// without clip region whose pixels are written unblended.
void WriteRun(const qzSpanTarget& t, int64_t x, int64_t y, int64_t n) {
  if (y < 0) return;
  // Cutting the left end moves only x0; x1 still comes from the uncut x, so the run shrinks
  // instead of shifting. Each image then cuts the right end to its own width.
  const int64_t x0 = std::max<int64_t>(x, 0), x1 = x + n;
  if (qzBitmap* b = t.bitmap; b && y < b->height) {
    const int64_t e = std::min<int64_t>(x1, b->width);
    if (e > x0) {
      uint32_t* p = PixelAt(b, static_cast<int32_t>(x0), static_cast<int32_t>(y));
      if (!t.source) {
        std::fill_n(p, e - x0, t.pixel);
      } else if (y < t.source->height) {
        // Beyond the source's width the bitmap is left alone while the mask and alpha of the whole
        // run are still written, matching PlotSpanPixel.
        const int64_t se = std::min<int64_t>(e, t.source->width);
        const auto* src = reinterpret_cast<const uint32_t*>(t.source->pixels + y * t.source->bytesPerRow);
        for (int64_t i = x0; i < se; ++i)
          p[i - x0] = RGBToPixel32(Pixel32ToRGB(src[i], t.source->pixelFormat), t.format);
      }
    }
  }
  if (qzPlane* m = t.mask; m && m->data && y < m->height) {
    const int64_t e = std::min<int64_t>(x1, m->width);
    // Mode 4 must be stopped here because ChangeRowBits sets bits for any mode other than 1 and 3.
    // The end is inclusive there, hence e - 1.
    if (e > x0 && t.maskMode != 4) ChangeRowBits(m->data + y * m->bytesPerRow, x0, e - 1, t.maskMode);
  }
  if (qzPlane* a = t.alpha; a && a->data && y < a->height) {
    const int64_t e = std::min<int64_t>(x1, a->width);
    if (e > x0) std::memset(a->data + y * a->bytesPerRow + x0, t.level, static_cast<size_t>(e - x0));
  }
}

// Walks the canvas row by row and writes each covered pixel at (x, y) plus its canvas position.
// Rows and columns outside the target need no test here, as both writers cut them off.
void CompositeCoverage(const qzCanvas& canvas, int32_t x, int32_t y, qzSpanTarget& t, bool antialias) {
  // Runs of coverage at one level go in whole when nothing decides pixel by pixel.
  const bool runs = !antialias && !t.clip && (t.base >= 255 || t.alpha) &&
                    (!t.source || t.source->bytesPerPixel == 4) && (!t.bitmap || t.bitmap->bytesPerPixel == 4);
  for (int32_t j = 0; j < canvas.height; ++j) {
    const uint8_t* row = canvas.Row(j);
    const int64_t Y = int64_t{y} + j;
    for (int32_t i = 0; i < canvas.width;) {
      if (!row[i]) {
        i = runs ? Scan(row, i, canvas.width, false) : i + 1;
        continue;
      }
      if (runs) {
        // Without antialiasing any nonzero byte counts as full coverage, so a run ends only at the
        // next zero byte, whatever values it holds.
        const int32_t e = Scan(row, i, canvas.width, true);
        t.level = t.base;
        WriteRun(t, int64_t{x} + i, Y, e - i);
        i = e;
        continue;
      }
      const int32_t c = row[i];
      // Coverage scales the base level: base 100 with coverage 51 gives 5100 / 255 = 20. At base
      // 255 the coverage itself is the level.
      t.level = !antialias ? t.base : (t.base == 255 ? c : t.base * c / 255);
      PlotSpanPixel(t, static_cast<int32_t>(int64_t{x} + i), static_cast<int32_t>(Y));
      ++i;
    }
  }
  t.level = t.base;
}

// One pixel per Bresenham step, at the base level.
void DrawThinLine(qzSpanTarget& t, int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
  t.level = t.base;
  // dy is kept negative so that one error term serves both axes and all directions; the signs of
  // the steps are held in sx and sy.
  const int64_t dx = std::llabs(x2 - x1), dy = -std::llabs(y2 - y1);
  const int64_t sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
  int64_t err = dx + dy;
  for (;;) {
    PlotSpanPixel(t, static_cast<int32_t>(x1), static_cast<int32_t>(y1));
    if (x1 == x2 && y1 == y2) break;
    // Both tests use the error from before this step, so a diagonal move can change x and y
    // together. From (0, 0) to (3, 1) the pixels are (0, 0), (1, 0), (2, 1) and (3, 1); both end
    // points are drawn.
    const int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x1 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y1 += sy;
    }
  }
}

void DrawAntialiasedLine(qzSpanTarget& t, int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
  // A single point has no length along either axis and would divide by zero below.
  if (x1 == x2 && y1 == y2) {
    t.level = t.base;
    PlotSpanPixel(t, static_cast<int32_t>(x1), static_cast<int32_t>(y1));
    return;
  }
  // The line is walked along its longer axis, one step per pixel, so it has no gaps; a and b stand
  // for the major and minor coordinate, and plot swaps them back.
  const bool alongX = std::llabs(x2 - x1) > std::llabs(y2 - y1);
  int64_t a1 = alongX ? x1 : y1, b1 = alongX ? y1 : x1, a2 = alongX ? x2 : y2, b2 = alongX ? y2 : x2;
  if (a1 > a2) {
    std::swap(a1, a2);
    std::swap(b1, b2);
  }
  const int64_t major = a2 - a1;
  // The slope in 16.16 fixed point; sorting the ends beforehand makes `major` positive.
  const int64_t stepMinor = ((b2 - b1) * 65536) / major;
  int64_t minor = b1 * 65536;
  const auto plot = [&](int64_t a, int64_t b, int32_t level) {
    t.level = t.base == 255 ? level : t.base * level / 255;
    if (alongX) PlotSpanPixel(t, static_cast<int32_t>(a), static_cast<int32_t>(b));
    else PlotSpanPixel(t, static_cast<int32_t>(b), static_cast<int32_t>(a));
  };
  for (int64_t a = a1; a <= a2; ++a, minor += stepMinor) {
    // The fraction's top eight bits share the level between two neighbouring pixels: at minor =
    // 2.25, pixel 2 gets 191 and pixel 3 gets 64.
    const int32_t f = static_cast<int32_t>((minor >> 8) & 255);
    const int64_t b = minor >> 16;
    plot(a, b, 255 - f);
    plot(a, b + 1, f);
  }
  t.level = t.base;
}

// Coordinates fit OpenCV's int points; a line this far out draws nothing anyway.
int32_t Narrow(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -(1 << 29), 1 << 29)); }

// Presents a canvas's coverage as an alpha plane for the blits. It points at the canvas's own
// bytes, so the canvas must be created first and outlive it.
struct PlaneView {
  qzPlane plane{};
  explicit PlaneView(qzCanvas& c) { plane = qzPlane{c.data.get(), c.width, c.height, c.stride, 1}; }
};

// The brush scaled by the matrix's diagonal, or the brush itself.
int TextureFor(const qzShape& r, qzBrush** brush, qzBitmapPtr* scaled) {
  if (int rc = FindBrush(r.style->texture, brush, 0)) return rc;
  if (!(*brush)->bitmap) return kErrCouldNotLockBitmap;
  const double m0 = r.transform ? std::fabs(r.transform->m0) : 1.0;
  const double m3 = r.transform ? std::fabs(r.transform->m3) : 1.0;
  // At a scale of exactly 1, `scaled` stays empty, which tells the caller to tile with the brush's
  // own bitmap.
  if (m0 == 1.0 && m3 == 1.0) return 0;
  // A side that the factor brings below one pixel keeps one: a turn by a right angle has a diagonal of nearly 0.
  const auto side = [](int32_t n, double f) {
    // Truncated and limited before the cast: 100 pixels at 0.333 become 33, and a huge factor
    // stops at 32767.
    const double v = std::trunc(n * f);
    return static_cast<int32_t>(std::clamp(v, 1.0, 32767.0));
  };
  const qzDisplay* display = CurrentDisplay();
  qzBitmap* out = nullptr;
  if (int rc = ScaleImage((*brush)->bitmap.get(), nullptr, nullptr, 0, 0, nullptr, (*brush)->width, (*brush)->height,
                          side((*brush)->width, m0), side((*brush)->height, m3), display ? display->smooth : 0, &out,
                          nullptr, nullptr))
    return rc;
  scaled->reset(out);
  return 0;
}

int MakeFillImage(qzShape& r, int32_t w, int32_t h, int32_t px, int32_t py, int32_t pw, int32_t ph,
                  qzBitmapPtr* image) {
  // Plain and unfilled styles leave `image` empty with a result of 0; an empty image later makes
  // the passes use the colour.
  if (r.fillStyle != QZ_FILLGRADIENT && r.fillStyle != QZ_FILLTEXTURE) return 0;
  qzBitmapPtr img(AllocBitmap(w, h));
  if (!img) return kErrOutOfMemory;
  std::memset(img->pixels, 0, static_cast<size_t>(img->bytesPerRow) * static_cast<size_t>(img->height));
  // The corner is clamped first because the size limits depend on it: with w = 50, px = 10 and pw
  // = 60, the width is cut to 40. Pixels around the pattern stay zero.
  px = std::clamp(px, 0, w);
  py = std::clamp(py, 0, h);
  pw = std::min(pw, w - px);
  ph = std::min(ph, h - py);
  if (pw > 0 && ph > 0) {
    if (r.fillStyle == QZ_FILLGRADIENT) {
      DRAWGRADIENT(img.get(), px, py, pw, ph, r.style->gradientStart, r.style->gradientEnd, r.style->gradientAngle);
    } else {
      qzBrush* brush = nullptr;
      qzBitmapPtr scaled;
      if (int rc = TextureFor(r, &brush, &scaled)) return rc;
      const qzBitmap* tile = scaled ? scaled.get() : brush->bitmap.get();
      if (tile->width > 0 && tile->height > 0) BlitTiled(img.get(), px, py, pw, ph, tile, tile->width, tile->height);
    }
  }
  *image = std::move(img);
  return 0;
}

// Copies the points and shifts them right and down, leaving the caller's list as it was; the
// callers use this to create the margin on the left and top of their canvases.
std::vector<qzPoint> Moved(std::span<const qzPoint> pts, int32_t by) {
  std::vector<qzPoint> v(pts.begin(), pts.end());
  for (qzPoint& p : v) {
    p.x = Narrow(int64_t{p.x} + by);
    p.y = Narrow(int64_t{p.y} + by);
  }
  return v;
}

}  // namespace

void FillPolygonSpans(const qzSpanRequest& rq) {
  qzSpanTarget t;
  t.bitmap = rq.bitmap && rq.bitmap->pixels ? rq.bitmap : nullptr;
  // A bitmap that was given but has no pixels ends the call, whereas a null bitmap means that only
  // mask and alpha are drawn.
  if (rq.bitmap && !t.bitmap) return;
  t.format = t.bitmap ? t.bitmap->pixelFormat : QZPF_BGRX32;
  t.source = rq.source && rq.source->pixels ? rq.source : nullptr;
  t.mask = rq.mask;
  t.alpha = rq.alpha;
  t.colour = rq.colour & 0xFFFFFFu;
  t.pixel = RGBToPixel32(t.colour, t.format);
  t.base = t.level = std::clamp(255 - rq.transparency, 0, 255);
  t.clip = rq.clip;
  t.maskMode = rq.maskMode;
  if (rq.line && rq.lineThickness == 1) {
    // Direct lines bypass the canvas, so the request's offset is added here; for everything else
    // CompositeCoverage adds it.
    const int64_t x1 = int64_t{rq.line->x1} + rq.x, y1 = int64_t{rq.line->y1} + rq.y;
    const int64_t x2 = int64_t{rq.line->x2} + rq.x, y2 = int64_t{rq.line->y2} + rq.y;
    if (rq.antialias) DrawAntialiasedLine(t, x1, y1, x2, y2);
    else DrawThinLine(t, x1, y1, x2, y2);
    return;
  }
  qzCanvas canvas;
  // There is no result to report, so a canvas that cannot be created means that nothing is drawn.
  if (!CreateCanvas(rq.width, rq.height, &canvas)) return;
  bool aa = rq.antialias;
  if (rq.line) {
    DrawCanvasLine(&canvas, Narrow(rq.line->x1), Narrow(rq.line->y1), Narrow(rq.line->x2), Narrow(rq.line->y2), aa,
                   rq.lineThickness);
  } else if (rq.filled) {
    // Filled polygons get hard edges here even when antialiasing was requested, which also lets
    // CompositeCoverage write whole runs.
    aa = false;
    DrawCanvasPolygon(&canvas, rq.points, false, 0);
  } else {
    // The thickness is at least 1, because this file passes 0 to DrawCanvasPolygon for a filled
    // polygon.
    DrawCanvasPolygon(&canvas, rq.points, aa, std::max(1, rq.outlineThickness));
  }
  CompositeCoverage(canvas, rq.x, rq.y, t, aa);
}

void FillRectImage(qzBitmap* bitmap, int32_t x, int32_t y, int32_t w, int32_t h, qzPlane* mask, qzPlane* alpha,
                   uint32_t colour, int32_t transparency, bool filled) {
  // Fills one rectangle in each image that is present. The colour is stored unblended; the
  // transparency only reaches the alpha plane, as 255 - transparency.
  const auto one = [&](int32_t rx, int32_t ry, int32_t rw, int32_t rh) {
    // Cut to each image: the primitives below do not clip.
    const auto cut = [&](int32_t iw, int32_t ih, int32_t* cx, int32_t* cy, int32_t* cw, int32_t* ch) {
      // Each image is cut separately since their sizes may differ; an empty remainder skips that
      // image only.
      int64_t x0 = std::max<int64_t>(rx, 0), y0 = std::max<int64_t>(ry, 0);
      int64_t x1 = std::min<int64_t>(int64_t{rx} + rw, iw), y1 = std::min<int64_t>(int64_t{ry} + rh, ih);
      if (x1 <= x0 || y1 <= y0) return false;
      *cx = static_cast<int32_t>(x0), *cy = static_cast<int32_t>(y0);
      *cw = static_cast<int32_t>(x1 - x0), *ch = static_cast<int32_t>(y1 - y0);
      return true;
    };
    int32_t cx, cy, cw, ch;
    if (bitmap && bitmap->pixels && cut(bitmap->width, bitmap->height, &cx, &cy, &cw, &ch))
      FillBitmapRect(bitmap, cx, cy, cw, ch, colour & 0xFFFFFFu);
    if (mask && mask->data && cut(mask->width, mask->height, &cx, &cy, &cw, &ch)) FillMaskRect(mask, cx, cy, cw, ch, 0);
    if (alpha && alpha->data && cut(alpha->width, alpha->height, &cx, &cy, &cw, &ch))
      FillAlphaRect(alpha, cx, cy, cw, ch, 255 - transparency);
  };
  if (filled) {
    one(x, y, w, h);
    return;
  }
  // An outline is four fills one pixel thick: left, top, right and bottom. At x = 10 and w = 5 the
  // right side lies at 14. Corners are written twice without effect, since these fills store fixed
  // values.
  one(x, y, 1, h);
  one(x, y, w, 1);
  one(static_cast<int32_t>(int64_t{x} + w - 1), y, 1, h);
  one(x, static_cast<int32_t>(int64_t{y} + h - 1), w, 1);
}

// Builds the shape's images locally and moves them to `out` only at the end, so an error leaves
// `out` untouched and frees what was allocated.
int RenderShape(qzShape& r, std::span<const qzPoint> fill, std::span<const qzPoint> edge, int32_t west, int32_t north,
                int32_t east, int32_t south, int32_t edgeWidth, int32_t edgeHeight, qzShapeImages* out) {
  // The transparency is taken from the top byte before that byte is cleared in the caller's
  // request; afterwards r.color holds only RGB.
  const int32_t t = static_cast<int32_t>(r.color >> 24);
  r.color &= 0xFFFFFFu;
  const int32_t te = r.edgeTransparency, ts = r.shadowTransparency;
  const int32_t bw = r.bitmapWidth, bh = r.bitmapHeight;
  qzShapeImages img;
  img.bitmap.reset(AllocBitmap(bw, bh));
  if (!img.bitmap) return kErrOutOfMemory;
  const bool useAlpha = t || te || ts || r.antialias;
  // Under a mask every pass writes each pixel it covers outright from the colour; only a kept image, a blend
  // (the alpha plane) or a pattern source (which may not cover the pass) needs the cleared picture beneath.
  const bool pattern = r.fillStyle == QZ_FILLGRADIENT || r.fillStyle == QZ_FILLTEXTURE;
  if (!r.blitOnly || useAlpha || pattern)
    std::memset(img.bitmap->pixels, 0, static_cast<size_t>(img.bitmap->bytesPerRow) * static_cast<size_t>(bh));
  // Exactly one plane is made. With any transparency or soft rims it is an alpha plane; otherwise
  // one mask bit per pixel is enough.
  if (useAlpha) img.alpha.reset(AllocAlphaPlane(bw, bh, 1));
  else img.mask.reset(AllocMaskPlane(bw, bh, 1));
  if (!img.alpha && !img.mask) return kErrOutOfMemory;
  qzBitmap* bm = img.bitmap.get();
  qzPlane* alpha = img.alpha.get();
  const int32_t fw = r.fillWidth, fh = r.fillHeight;

  qzBitmapPtr fillImage;
  if (r.antialias) {
    // The pattern is laid out to match its reader: here from the corner of the canvas, since the
    // blits read it alongside the coverage; in the other branch at the fill's place in the full
    // bitmap, since the span writer reads at target coordinates.
    if (int rc = MakeFillImage(r, fw + 5, fh + 5, 0, 0, fw + 5, fh + 5, &fillImage)) return rc;
  } else {
    if (int rc = MakeFillImage(r, bw, bh, r.fillOffsetX, r.fillOffsetY, fw, fh, &fillImage)) return rc;
  }
  const qzBitmap* source = fillImage.get();

  if (r.antialias && r.fillStyle != QZ_FILLNONE) {
    qzCanvas fillCanvas, edgeCanvas;
    if (!CreateCanvas(fw + 5, fh + 5, &fillCanvas)) return kErrOutOfMemory;
    // The canvas is five pixels larger than the shape and the points move by two, leaving a margin
    // on every side for the soft rim.
    DrawCanvasPolygon(&fillCanvas, Moved(fill, 2), true, 0);
    PlaneView fillCov(fillCanvas);
    if (r.edgeOn) {
      if (!CreateCanvas(edgeWidth + 5, edgeHeight + 5, &edgeCanvas)) return kErrOutOfMemory;
      DrawCanvasPolygon(&edgeCanvas, Moved(edge, 2), true, 0);
    }
    // Without an edge the fill's coverage takes its place, so the shadow below has the outline of
    // whichever part is outermost.
    PlaneView edgeCov(r.edgeOn ? edgeCanvas : fillCanvas);
    const auto colourBlit = [&](const qzPlane& cov, int32_t dx, int32_t dy, uint32_t colour, int32_t mode,
                                int32_t level, const qzBitmap* src) {
      BltAlphaChannelClipped(&cov, 0, 0, bm, dx, dy, cov.width, cov.height, cov.width, cov.height, bw, bh, colour, mode,
                             alpha, level, nullptr, 0, src);
    };
    const auto alphaBlit = [&](const qzPlane& cov, int32_t dx, int32_t dy, int32_t mode, int32_t level) {
      BltAlphaPlaneClipped(&cov, 0, 0, alpha, dx, dy, cov.width, cov.height, cov.width, cov.height, bw, bh, mode,
                           level);
    };
    const auto coverageToAlpha = [&](const qzPlane& cov, int32_t dx, int32_t dy, int32_t transparency) {
      // A part with transparency is put into the alpha plane at its reduced level, an opaque one
      // at 255, each with its own blit mode.
      if (transparency) alphaBlit(cov, dx, dy, 4, 255 - transparency);
      else alphaBlit(cov, dx, dy, 1, 255);
    };
    if (r.shadowOn) {
      colourBlit(edgeCov.plane, east, south, r.shadowColor, 0, 255, nullptr);
      coverageToAlpha(edgeCov.plane, east, south, ts);
    }
    const int32_t fx = r.fillOffsetX, fy = r.fillOffsetY;
    if (r.edgeOn) {
      // Over a shadow the edge is blitted in one step with its opacity; without one it is the
      // first layer, so colour and alpha are laid down separately.
      if (r.shadowOn) {
        colourBlit(edgeCov.plane, west, north, r.edgeColor, 2, 255 - te, nullptr);
      } else {
        colourBlit(edgeCov.plane, west, north, r.edgeColor, 0, 255, nullptr);
        coverageToAlpha(edgeCov.plane, west, north, te);
      }
      // The fill inside an edge depends on both transparencies. A fully transparent fill gets only
      // the alpha blit and no colour; in the other cases that blit comes before the colour, except
      // when fill and edge are both opaque, where one colour blit does it.
      if (t == 255) {
        alphaBlit(fillCov.plane, fx, fy, 2, 255);
      } else if (t > 0) {
        alphaBlit(fillCov.plane, fx, fy, 2, 255);
        colourBlit(fillCov.plane, fx, fy, r.color, 2, 255 - t, source);
      } else if (te == 0) {
        colourBlit(fillCov.plane, fx, fy, r.color, 1, 255, source);
      } else {
        alphaBlit(fillCov.plane, fx, fy, 2, 255);
        colourBlit(fillCov.plane, fx, fy, r.color, 2, 255, source);
      }
    } else if (r.shadowOn) {
      colourBlit(fillCov.plane, fx, fy, r.color, 2, 255 - t, source);
    } else {
      // The fill is the only layer here, so its coverage goes to the alpha plane first and its
      // colour or pattern follows.
      coverageToAlpha(fillCov.plane, fx, fy, t);
      colourBlit(fillCov.plane, fx, fy, r.color, 0, 255, source);
    }
  } else if (r.antialias) {
    // The request holds only a view of the points, so this copy must live until FillPolygonSpans
    // returns.
    const std::vector<qzPoint> moved = Moved(fill, 2);
    qzSpanRequest rq;
    rq.width = fw + 5;
    rq.height = fh + 5;
    rq.bitmap = bm;
    rq.points = moved;
    rq.colour = r.color;
    rq.transparency = t;
    rq.alpha = alpha;
    rq.antialias = true;
    rq.outlineThickness = r.style->thickness;
    FillPolygonSpans(rq);
  } else {
    // Draws one layer with hard edges, as a filled polygon or, for an unfilled style, as an
    // outline of the style's thickness. Passes replace what lies beneath rather than mixing with
    // it: any transparency means an alpha plane exists, and without one all levels are 255.
    const auto pass = [&](int32_t x, int32_t y, int32_t w, int32_t h, std::span<const qzPoint> pts, uint32_t colour,
                          int32_t transparency, const qzBitmap* src) {
      qzSpanRequest rq;
      rq.x = x;
      rq.y = y;
      rq.width = w;
      rq.height = h;
      rq.bitmap = bm;
      rq.points = pts;
      rq.colour = colour;
      rq.transparency = transparency;
      rq.filled = r.fillStyle != QZ_FILLNONE;
      rq.mask = img.mask.get();
      rq.alpha = alpha;
      rq.source = src;
      rq.outlineThickness = r.style->thickness;
      FillPolygonSpans(rq);
    };
    // The order matters because each pass overwrites the one before: shadow, then edge, then fill.
    // The shadow takes the edge's outline when there is an edge, otherwise the fill's.
    if (r.shadowOn) {
      if (r.edgeOn) pass(east, south, edgeWidth, edgeHeight, edge, r.shadowColor, ts, nullptr);
      else pass(east, south, fw, fh, fill, r.shadowColor, ts, nullptr);
    }
    if (r.edgeOn) pass(west, north, edgeWidth, edgeHeight, edge, r.edgeColor, te, nullptr);
    // Only the fill receives the pattern; shadow and edge are drawn in one colour.
    pass(r.fillOffsetX, r.fillOffsetY, fw, fh, fill, r.color, t, source);
  }
  *out = std::move(img);
  return 0;
}
