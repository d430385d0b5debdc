// Runs graphics kernels on cases read from stdin, one case per line, and
// writes one line of results per case. The comparison script drives it.
//
// Tokens are decimal integers, 'd' + 16 hex digits for a double (its IEEE
// bytes, little-endian), or '#' + hex bytes for a buffer. A bitmap is
// "w h #pixels", a plane "w h bpr #bytes"; "-" stands for an absent object.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/blit.h"
#include "graphics/imageops.h"
#include "graphics/planes.h"
#include "graphics/polygon_mask.h"
#include "graphics/quantize.h"
#include "graphics/row_kernels.h"
#include "graphics/transform.h"

namespace {

// Two digits make one byte, so "0aff" gives 10 and 255. An odd last digit is dropped, and an empty
// string gives an empty buffer.
std::vector<uint8_t> FromHex(const std::string& s) {
  std::vector<uint8_t> out(s.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(std::stoul(s.substr(2 * i, 2), nullptr, 16));
  return out;
}

// The result carries the same '#' prefix as input buffers, and a length of 0 gives just "#".
std::string ToHex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s(2 * n, '0');
  for (size_t i = 0; i < n; ++i) {
    s[2 * i] = d[p[i] >> 4];
    s[2 * i + 1] = d[p[i] & 15];
  }
  return "#" + s;
}

// One input line split into tokens, with a read position and the objects built from it. The reader
// methods take tokens strictly from left to right, so the order of the calls in Run is the format
// of a line. Bitmaps and planes handed out as raw pointers belong to the Case and live until it is
// destroyed; the vectors hold smart pointers, so their growth does not move the objects.
struct Case {
  std::vector<std::string> tok;
  // Reading starts at 1 because token 0 is the name of the kernel.
  size_t at = 1;
  // The bytes behind the planes. Each buffer sits in its own heap vector, so a plane's data
  // pointer stays valid when this list grows.
  std::vector<std::unique_ptr<std::vector<uint8_t>>> keep;
  std::vector<qzBitmapPtr> bitmaps;
  std::vector<std::unique_ptr<qzPlane>> planes;

  // The bounds check of at() makes a line with too few tokens throw std::out_of_range, which
  // nothing here catches, so the driver stops instead of printing a made-up result.
  const std::string& Next() { return tok.at(at++); }
  // Read as 64 bits so that both negative coordinates and unsigned words up to 4294967295 parse
  // before they are narrowed to 32 bits.
  int64_t I() { return std::stoll(Next()); }
  // Skips the leading 'd' and copies the eight bytes as they are, so a matrix entry arrives bit
  // for bit, without rounding through decimal text.
  double D() {
    const auto b = FromHex(Next().substr(1));
    double v;
    std::memcpy(&v, b.data(), 8);
    return v;
  }
  std::vector<uint8_t> H() { return FromHex(Next().substr(1)); }
  // Consumes the token when it is "-"; otherwise the position stays put and the caller reads the
  // same token as the first part of the object.
  bool Absent() {
    if (tok.at(at) == "-") {
      ++at;
      return true;
    }
    return false;
  }
  qzBitmap* Bitmap() {
    if (Absent()) return nullptr;
    const int32_t w = static_cast<int32_t>(I()), h = static_cast<int32_t>(I());
    const auto px = H();
    qzBitmapPtr b(AllocBitmap(w, h));
    // The copy is bounded by the smaller of the two sizes, so a buffer longer than w * h * 4 bytes
    // is cut off.
    std::memcpy(b->pixels, px.data(), std::min(px.size(), size_t(w) * h * 4));
    bitmaps.push_back(std::move(b));
    return bitmaps.back().get();
  }
  // Wraps the bytes of the case instead of allocating a plane, so a case can choose any row
  // length, including padding beyond the width. The buffer has to hold bytesPerRow * height bytes,
  // because PlaneHex prints that many.
  qzPlane* Plane() {
    if (Absent()) return nullptr;
    auto p = std::make_unique<qzPlane>();
    p->width = static_cast<int32_t>(I());
    p->height = static_cast<int32_t>(I());
    p->bytesPerRow = static_cast<int32_t>(I());
    keep.push_back(std::make_unique<std::vector<uint8_t>>(H()));
    p->data = keep.back()->data();
    // The bytes belong to keep, so the plane must not count as their owner.
    p->notOwned = 1;
    planes.push_back(std::move(p));
    return planes.back().get();
  }
};

std::string BitmapHex(const qzBitmap* b) {
  if (!b) return "-";
  return ToHex(b->pixels, size_t(b->width) * b->height * 4);
}
// Prints whole rows with their padding, so a kernel that disturbs bits or bytes past the width
// shows up as a difference.
std::string PlaneHex(const qzPlane* p) {
  if (!p) return "-";
  return ToHex(p->data, size_t(p->bytesPerRow) * p->height);
}

// Picks the kernel by token 0, reads its arguments, runs it and returns the result text.
// Coordinates are read into named variables first, because declarators are evaluated in order
// while function arguments are not; a call therefore contains at most one token read, for the last
// token it needs.
std::string Run(Case& c) {
  const std::string& k = c.tok[0];
  std::ostringstream out;
  auto i32 = [&c] { return static_cast<int32_t>(c.I()); };
  auto u32 = [&c] { return static_cast<uint32_t>(c.I()); };
  if (k == "conv") {
    const uint32_t colour = u32();
    const int32_t fmt = i32();
    auto raw = c.H();
    // Padded or cut to four bytes, enough for the widest pixel, whatever the format in fmt really
    // uses.
    raw.resize(4);
    uint8_t rgb[3] = {0, 0, 0};
    ConvertPixelToRGB(raw.data(), fmt, rgb);
    // The target starts with bytes from the case, so the output shows which of them StoreRGBPixel
    // leaves alone.
    uint8_t st[4];
    const auto init = c.H();
    std::memcpy(st, init.data(), 4);
    // Splits 0xRRGGBB into red, green and blue bytes: 0x102030 becomes 16, 32, 48.
    const uint8_t in[3] = {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
    StoreRGBPixel(st, fmt, in);
    // The channels are cast to int because a uint8_t would be streamed as a character.
    out << ConvertRGBToPixel(colour, fmt) << ' ' << int(rgb[0]) << ' ' << int(rgb[1]) << ' ' << int(rgb[2]) << ' '
        << ToHex(st, 4);
  } else if (k == "mixcolor") {
    const uint32_t a = u32(), b = u32();
    out << MixColor(a, b, i32());
  } else if (k == "bltbitmap" || k == "bltmask" || k == "bltalphabitmap") {
    qzBitmap* dst = c.Bitmap();
    // A non-zero flag makes the destination its own source, which tests overlapping copies; the
    // line then carries no second bitmap.
    const bool same = c.I() != 0;
    qzBitmap* src = same ? dst : c.Bitmap();
    // A bltbitmap line has no plane token at all, not even "-", so none may be read.
    qzPlane* plane = k == "bltbitmap" ? nullptr : c.Plane();
    const int32_t sx = i32(), sy = i32(), dx = i32(), dy = i32(), w = i32(), h = i32();
    if (k == "bltbitmap") BLTBITMAP(src, sx, sy, dst, dx, dy, w, h);
    else if (k == "bltmask") BLTMASK(src, sx, sy, dst, dx, dy, w, h, plane);
    else BLTALPHABITMAP(src, sx, sy, dst, dx, dy, w, h, plane);
    out << BitmapHex(dst);
  } else if (k == "blttemplate") {
    qzBitmap* dst = c.Bitmap();
    qzPlane* t = c.Plane();
    const int32_t tx = i32(), ty = i32(), dx = i32(), dy = i32(), w = i32(), h = i32();
    BLTTEMPLATE(t, tx, ty, dst, dx, dy, w, h, u32());
    out << BitmapHex(dst);
  } else if (k == "fill") {
    qzBitmap* dst = c.Bitmap();
    const int32_t x = i32(), y = i32(), w = i32(), h = i32();
    FillBitmapRect(dst, x, y, w, h, u32());
    out << BitmapHex(dst);
  } else if (k == "tiled") {
    qzBitmap* dst = c.Bitmap();
    qzBitmap* tile = c.Bitmap();
    const int32_t x = i32(), y = i32(), w = i32(), h = i32(), tw = i32(), th = i32();
    BlitTiled(dst, x, y, w, h, tile, tw, th);
    out << BitmapHex(dst);
  } else if (k == "gradient") {
    qzBitmap* dst = c.Bitmap();
    const int32_t x = i32(), y = i32(), w = i32(), h = i32();
    const uint32_t c1 = u32(), c2 = u32();
    DRAWGRADIENT(dst, x, y, w, h, c1, c2, i32());
    out << BitmapHex(dst);
  } else if (k == "alphachannel" || k == "alphachannelclip") {
    qzBitmap* dst = c.Bitmap();
    qzPlane* alpha = c.Plane();
    qzPlane* dstAlpha = c.Plane();
    qzBitmap* src = c.Bitmap();
    std::vector<uint16_t> cells;
    int32_t cellRow = 0;
    // The cell table is optional as a group: a single "-" stands for both its row length and its
    // bytes. The 16-bit values are copied with memcpy because the byte buffer promises no
    // alignment for them.
    if (!c.Absent()) {
      cellRow = i32();
      const auto raw = c.H();
      cells.resize(raw.size() / 2);
      std::memcpy(cells.data(), raw.data(), cells.size() * 2);
    }
    const int32_t sx = i32(), sy = i32(), dx = i32(), dy = i32(), w = i32(), h = i32();
    const uint32_t colour = u32();
    const int32_t mode = i32(), level = i32();
    const uint16_t* cp = cells.empty() ? nullptr : cells.data();
    if (k == "alphachannel") {
      BLTALPHACHANNEL(alpha, sx, sy, dst, dx, dy, w, h, colour, mode, dstAlpha, level, cp, cellRow, src);
    } else {
      // The clipped variant appends its four sizes at the end of the line, so both variants share
      // everything before them.
      const int32_t srcW = i32(), srcH = i32(), dstW = i32(), dstH = i32();
      BltAlphaChannelClipped(alpha, sx, sy, dst, dx, dy, w, h, srcW, srcH, dstW, dstH, colour, mode, dstAlpha, level,
                             cp, cellRow, src);
    }
    out << BitmapHex(dst) << ' ' << PlaneHex(dstAlpha);
  } else if (k == "alphaplane" || k == "alphaplaneclip" || k == "maskplane" || k == "masktoalpha" ||
             k == "alphatomask") {
    qzPlane* src = c.Plane();
    qzPlane* dst = c.Plane();
    const int32_t sx = i32(), sy = i32(), dx = i32(), dy = i32(), w = i32(), h = i32(), mode = i32();
    if (k == "alphaplane") BltAlphaPlane(src, sx, sy, dst, dx, dy, w, h, mode, i32());
    else if (k == "alphaplaneclip") {
      // The line gives the level before the four sizes, while the call takes it after them.
      const int32_t level = i32(), srcW = i32(), srcH = i32(), dstW = i32(), dstH = i32();
      BltAlphaPlaneClipped(src, sx, sy, dst, dx, dy, w, h, srcW, srcH, dstW, dstH, mode, level);
    } else if (k == "maskplane") BlitMaskPlane(src, sx, sy, dst, dx, dy, w, h, mode);
    else if (k == "masktoalpha") BltMaskToAlpha(src, sx, sy, dst, dx, dy, w, h, mode);
    else BltAlphaToMask(src, sx, sy, dst, dx, dy, w, h, mode);
    out << PlaneHex(dst);
  } else if (k == "fillmask" || k == "fillalpha") {
    qzPlane* p = c.Plane();
    const int32_t x = i32(), y = i32(), w = i32(), h = i32(), v = i32();
    if (k == "fillmask") FillMaskRect(p, x, y, w, h, v);
    else FillAlphaRect(p, x, y, w, h, v);
    out << PlaneHex(p);
  } else if (k == "tint") {
    qzBitmap* b = c.Bitmap();
    const int32_t x = i32(), y = i32(), w = i32(), h = i32();
    const uint32_t colour = u32();
    // The tint has finished before BitmapHex reads the pixels, because << evaluates its left
    // operand first since C++17.
    out << TintImage(b, x, y, w, h, colour, i32()) << ' ' << BitmapHex(b);
  } else if (k == "mix") {
    qzBitmap* dst = c.Bitmap();
    qzBitmap* src = c.Bitmap();
    qzPlane* mask = c.Plane();
    qzPlane* alpha = c.Plane();
    const int32_t dx = i32(), dy = i32(), sx = i32(), sy = i32(), w = i32(), h = i32(), level = i32();
    const int r = MixImage(dst, src, mask, dx, dy, sx, sy, w, h, level, alpha, alpha ? alpha->width : 0,
                           alpha ? alpha->height : 0);
    out << r << ' ' << BitmapHex(dst);
  } else if (k == "invert" || k == "gray") {
    qzBitmap* b = c.Bitmap();
    // The two kernels take row length and pixel format in opposite orders; both are plain integers
    // here, so swapping them would be easy to miss.
    if (k == "invert") InvertPixels(b->pixels, b->width, b->height, b->width, b->pixelFormat);
    else GrayPixels(b->pixels, b->width, b->height, b->pixelFormat, b->width);
    out << BitmapHex(b);
  } else if (k == "invertplane") {
    qzPlane* p = c.Plane();
    InvertPlaneBytes(p->data, p->height, p->bytesPerRow);
    out << PlaneHex(p);
  } else if (k == "scalealpha") {
    qzPlane* p = c.Plane();
    ScaleAlphaPlane(p->data, p->data, i32(), p->width, p->height);
    out << PlaneHex(p);
  } else if (k == "replace") {
    qzBitmap* b = c.Bitmap();
    const uint32_t cmp = u32();
    std::vector<uint32_t> pairs;
    // Counts single words, not pairs: replacing one colour by another needs n = 2. The terminating
    // pair is appended here and is not part of the case.
    const int64_t n = c.I();
    for (int64_t i = 0; i < n; ++i) pairs.push_back(u32());
    pairs.push_back(0xFFFFFFFFu);
    pairs.push_back(0);
    ReplacePixelColors(b->width, b->height, pairs.data(), b->pixels, b->width, cmp);
    out << BitmapHex(b);
  } else if (k == "flip") {
    qzBitmap* b = c.Bitmap();
    qzPlane* m = c.Plane();
    qzPlane* a = c.Plane();
    const int32_t dir = i32();
    // Mirroring a mask needs room for one of its rows. Without a mask one byte is still allocated,
    // so data() points at real storage.
    std::vector<uint8_t> scratch(m ? m->bytesPerRow : 1);
    FlipBitmap(b->pixels, b->width, b->height, b->width, m ? m->data : nullptr, m ? m->bytesPerRow : 0,
               a ? a->data : nullptr, a ? a->bytesPerRow : 0, dir, 4, scratch.data());
    out << BitmapHex(b) << ' ' << PlaneHex(m) << ' ' << PlaneHex(a);
  } else if (k == "flood") {
    qzBitmap* b = c.Bitmap();
    const uint32_t border = u32(), fill = u32();
    const int32_t x = i32(), y = i32();
    FloodFillPixels(b->pixels, b->width, b->height, b->width, border, fill, x, y, u32());
    out << BitmapHex(b);
  } else if (k == "makemask") {
    qzBitmap* b = c.Bitmap();
    qzPlanePtr m(MakeMaskFromColor(b, b->width, b->height, u32()));
    out << PlaneHex(m.get());
  } else if (k == "argb") {
    qzBitmap* b = c.Bitmap();
    qzPlane* m = c.Plane();
    qzPlane* a = c.Plane();
    const uint32_t colour = u32();
    const int maskAsAlpha = i32();
    const uint32_t key = u32();
    // The case goes both ways: planes are merged into an ARGB buffer, which is printed and then
    // split again into a bitmap and a mask using the key. The buffer and both results are released
    // by hand below.
    uint32_t* img = MakeARGBImage(b, b->width, b->height, m, a, colour, maskAsAlpha);
    out << ToHex(reinterpret_cast<uint8_t*>(img), size_t(b->width) * b->height * 4);
    qzBitmap* nb = nullptr;
    qzPlane* nm = nullptr;
    const int r = CreateBitmapFromARGB(img, key, b->width, b->height, &nb, &nm);
    out << ' ' << r << ' ' << BitmapHex(nb) << ' ' << PlaneHex(nm);
    FreeBitmap(nb);
    FreeMaskPlane(nm);
    FreeARGBBuffer(img);
  } else if (k == "line") {
    qzBitmap* b = c.Bitmap();
    const int32_t x1 = i32(), y1 = i32(), x2 = i32(), y2 = i32();
    DrawBitmapLine(b, x1, y1, x2, y2, u32());
    out << BitmapHex(b);
  } else if (k == "scale") {
    qzBitmap* b = c.Bitmap();
    qzPlane* m = c.Plane();
    qzPlane* a = c.Plane();
    const int32_t sx = i32(), sy = i32(), sw = i32(), sh = i32(), tw = i32(), th = i32(), smooth = i32();
    // The results start as null, so an image that the call does not produce prints as "-".
    qzBitmap* nb = nullptr;
    qzPlane *nm = nullptr, *na = nullptr;
    const int r = ScaleImage(b, m, a, sx, sy, nullptr, sw, sh, tw, th, smooth, &nb, &nm, &na);
    out << r << ' ' << BitmapHex(nb) << ' ' << PlaneHex(nm) << ' ' << PlaneHex(na);
    FreeBitmap(nb);
    FreeMaskPlane(nm);
    FreeAlphaPlane(na);
  } else if (k == "transform" || k == "bounds") {
    // A bounds line has no images and starts directly with the rectangle; the rectangle and the
    // four matrix entries are common to both kernels.
    qzBitmap* b = k == "transform" ? c.Bitmap() : nullptr;
    qzPlane* m = k == "transform" ? c.Plane() : nullptr;
    qzPlane* a = k == "transform" ? c.Plane() : nullptr;
    const int32_t sx = i32(), sy = i32(), w = i32(), h = i32();
    double mat[4];
    for (double& v : mat) v = c.D();
    if (k == "bounds") {
      int32_t ow = 0, oh = 0;
      double mx = 0, my = 0;
      const int r = GetTransformedBounds(mat, w, h, &ow, &oh, &mx, &my);
      out << r << ' ' << ow << ' ' << oh;
    } else {
      const int smooth = i32();
      qzBitmap* nb = nullptr;
      qzPlane *nm = nullptr, *na = nullptr;
      int32_t ow = 0, oh = 0;
      const int r = TransformImage(b, m, a, sx, sy, w, h, mat, smooth, &nb, &nm, &na, &ow, &oh);
      out << r << ' ' << ow << ' ' << oh << ' ' << BitmapHex(nb) << ' ' << PlaneHex(nm) << ' ' << PlaneHex(na);
      FreeBitmap(nb);
      FreeMaskPlane(nm);
      FreeAlphaPlane(na);
    }
  } else if (k == "quantize") {
    const int32_t fmt = i32(), w = i32(), h = i32();
    const auto px = c.H();
    // Goes in from the case and may come back changed; the returned value sets how much of the
    // palette is printed, so it must not exceed the 256 entries of pal.
    int32_t count = i32();
    const uint32_t transparent = u32();
    const int reserve = i32(), dither = i32();
    std::vector<uint8_t> idx(size_t(w) * h + 1);
    uint32_t pal[256] = {};
    // Relies on the order of the format constants: those up to QZPF_BGR565_SWAPPED take two bytes,
    // those after it up to QZPF_BGR24 three, and the rest four.
    const int bpp = fmt <= QZPF_BGR565_SWAPPED ? 2 : fmt <= QZPF_BGR24 ? 3 : 4;
    const int r = QuantizeBitmap(px.data(), fmt, bpp, w, h, w, idx.data(), pal, &count, transparent, reserve, dither);
    out << r << ' ' << count << ' ' << ToHex(idx.data(), size_t(w) * h) << ' '
        << ToHex(reinterpret_cast<uint8_t*>(pal), size_t(count) * 4);
  } else if (k == "arc" || k == "clip" || k == "fillpoly" || k == "arcfill" || k == "tpoints") {
    // Point lists are "n #pairs" of little-endian 32-bit integers.
    auto points = [&c] {
      const size_t n = static_cast<size_t>(c.I());
      const auto raw = c.H();
      std::vector<qzPoint> pts(n);
      // The guard avoids a memcpy on the null pointer that an empty vector may return. Points for
      // which the buffer has no bytes keep their initial value.
      if (n) std::memcpy(pts.data(), raw.data(), std::min(raw.size(), n * sizeof(qzPoint)));
      return pts;
    };
    // Writes the count and bytes in the form points reads, so a result can serve as the input of
    // another case.
    auto put = [&out](std::span<const qzPoint> pts) {
      out << pts.size() << ' ' << ToHex(reinterpret_cast<const uint8_t*>(pts.data()), pts.size() * sizeof(qzPoint));
    };
    if (k == "arc") {
      const int32_t rx = i32(), ry = i32(), start = i32(), end = i32();
      // ArcPointCount gives the room to allocate and MakeArcPoints the number of points really
      // written, so just that many are printed.
      std::vector<qzPoint> pts(static_cast<size_t>(ArcPointCount(start, end)));
      const int32_t n = MakeArcPoints(pts, rx, ry, start, end);
      put(std::span(pts).first(static_cast<size_t>(n)));
    } else if (k == "clip") {
      std::vector<qzPoint> in = points();
      const size_t n = in.size();
      // The input gets one spare element past its n points, while n itself is still what the call
      // is told. The output has room for twice as many points as went in.
      in.resize(n + 1);
      std::vector<qzPoint> res(2 * n);
      const int32_t c0 = i32(), edge = i32();
      const int32_t got = ClipPolygonEdge(static_cast<int32_t>(n), in, res, c0, edge);
      put(std::span(res).first(static_cast<size_t>(got)));
    } else if (k == "fillpoly") {
      qzPlane* m = c.Plane();
      const std::vector<qzPoint> pts = points();
      std::vector<int32_t> work(pts.size());
      FillMaskPolygon(m, pts, work);
      out << PlaneHex(m);
    } else if (k == "arcfill") {
      const int32_t w = i32(), h = i32(), rx = i32(), ry = i32(), start = i32(), end = i32(), ox = i32(), oy = i32();
      // Four clips that may each double the points need 2^4 = 16 times the room, plus the spare
      // element: 5 arc points give 81.
      const size_t room = static_cast<size_t>(ArcPointCount(start, end)) * 16 + 1;
      std::vector<qzPoint> a(room), b(room);
      int32_t n = MakeArcPoints(a, rx, ry, start, end);
      for (int32_t i = 0; i < n; ++i) a[i] = {a[i].x + ox, a[i].y + oy};
      // The buffers swap roles with each clip, a to b and back, so after the fourth the polygon is
      // in a again. The right and bottom limits are the last column and row, w - 1 and h - 1.
      n = ClipPolygonEdge(n, a, b, 0, QZ_CLIP_LEFT);
      n = ClipPolygonEdge(n, b, a, 0, QZ_CLIP_TOP);
      n = ClipPolygonEdge(n, a, b, w - 1, QZ_CLIP_RIGHT);
      n = ClipPolygonEdge(n, b, a, h - 1, QZ_CLIP_BOTTOM);
      qzPlanePtr m(AllocMaskPlane(w, h, 1));
      std::vector<int32_t> work(static_cast<size_t>(n));
      FillMaskPolygon(m.get(), std::span(a).first(static_cast<size_t>(n)), work);
      out << n << ' ' << PlaneHex(m.get());
    } else {
      double mat[4];
      for (double& v : mat) v = c.D();
      const double ax = c.D(), ay = c.D();
      const int32_t w = i32(), h = i32(), move = i32();
      std::vector<qzPoint> pts = points();
      // Starting at -1 makes it visible in the output when TransformPoints leaves one of these
      // unset.
      int32_t left = -1, top = -1, bw = -1, bh = -1;
      TransformPoints(mat, ax, ay, w, h, pts, move, &left, &top, &bw, &bh);
      out << left << ' ' << top << ' ' << bw << ' ' << bh << ' ';
      put(pts);
    }
  } else {
    // An unknown name still yields a line, so results stay matched with cases.
    out << "unknown";
  }
  return out.str();
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    // A fresh Case for each line releases the objects of the line before.
    Case c;
    std::istringstream ls(line);
    std::string t;
    while (ls >> t) c.tok.push_back(t);
    // Blank lines produce no output line.
    if (c.tok.empty()) continue;
    std::cout << Run(c) << '\n';
  }
  return 0;
}
