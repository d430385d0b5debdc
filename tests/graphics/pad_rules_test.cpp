// What each operation leaves in the pad byte of a format-11 pixel. Every
// source and destination starts with a non-zero pad.
#include <gtest/gtest.h>

#include <functional>

#include "graphics/blit.h"
#include "graphics/imageops.h"
#include "graphics/planes.h"
#include "graphics/test_util.h"
#include "graphics/transform.h"

using namespace gfxtest;

// Runs each operation on a fresh 1x1 source and destination and compares only the low byte of the
// pixel it hands back. The rows show three outcomes: plain copies carry the source pad, 0xA1;
// operations that leave the pixel or rework it in place can keep the destination pad, 0xD4; those
// that compute a new colour write 0. The ARGB loader is checked apart from the table, because it
// builds its own bitmap from a raw pixel.
TEST(GfxPadRules, PerOperation) {
  // The two pads differ from each other and from 0, so the result tells whether the pad was
  // copied, kept or cleared.
  const uint32_t S = Px(10, 20, 30, 0xA1), D = Px(200, 150, 100, 0xD4);
  // run returns the pixel to judge instead of the loop reading dst, so a row whose operation
  // creates a new bitmap fits the same table.
  struct Row {
    const char* op;
    std::function<uint32_t(qzBitmap* src, qzBitmap* dst)> run;
    uint32_t wantPad;
  };
  auto plane = [](int32_t v) {
    qzPlane* p = AllocAlphaPlane(1, 1, 1);
    p->data[0] = static_cast<uint8_t>(v);
    return qzPlanePtr(p);
  };
  auto fullMask = [] {
    qzPlane* p = AllocMaskPlane(1, 1, 1);
    // The plane is one pixel wide, so only the top bit of this byte counts; with it set, the
    // single pixel is covered.
    p->data[0] = 0x80;
    return qzPlanePtr(p);
  };
  const Row rows[] = {
      {"BLTBITMAP",
       [](qzBitmap* s, qzBitmap* d) {
         BLTBITMAP(s, 0, 0, d, 0, 0, 1, 1);
         return At(d, 0, 0);
       },
       0xA1},
      {"BLTMASK",
       [&](qzBitmap* s, qzBitmap* d) {
         auto m = fullMask();
         BLTMASK(s, 0, 0, d, 0, 0, 1, 1, m.get());
         return At(d, 0, 0);
       },
       0xA1},
      {"BLTALPHABITMAP a=255",
       [&](qzBitmap* s, qzBitmap* d) {
         auto a = plane(255);
         BLTALPHABITMAP(s, 0, 0, d, 0, 0, 1, 1, a.get());
         return At(d, 0, 0);
       },
       0xA1},
      {"BLTALPHABITMAP a=0",
       [&](qzBitmap* s, qzBitmap* d) {
         // At 0 the destination pixel stays whole, pad included, just as 255 copies the source
         // pixel whole. Only the values between them go through the blend.
         auto a = plane(0);
         BLTALPHABITMAP(s, 0, 0, d, 0, 0, 1, 1, a.get());
         return At(d, 0, 0);
       },
       0xD4},
      {"BLTALPHABITMAP a=1",
       [&](qzBitmap* s, qzBitmap* d) {
         // The smallest non-zero alpha already clears the pad. Were the pad blended like a colour,
         // 0xD4 moved 1/255 of the way to 0xA1 would still be about 0xD4, not 0.
         auto a = plane(1);
         BLTALPHABITMAP(s, 0, 0, d, 0, 0, 1, 1, a.get());
         return At(d, 0, 0);
       },
       0},
      {"BLTALPHACHANNEL source a=255",
       [&](qzBitmap* s, qzBitmap* d) {
         auto a = plane(255);
         BLTALPHACHANNEL(a.get(), 0, 0, d, 0, 0, 1, 1, 0, 1, nullptr, 255, nullptr, 0, s);
         return At(d, 0, 0);
       },
       0xA1},
      {"BLTALPHACHANNEL blend",
       [&](qzBitmap* s, qzBitmap* d) {
         auto a = plane(77);
         BLTALPHACHANNEL(a.get(), 0, 0, d, 0, 0, 1, 1, 0, 1, nullptr, 255, nullptr, 0, s);
         return At(d, 0, 0);
       },
       0},
      {"FillBitmapRect",
       [](qzBitmap*, qzBitmap* d) {
         FillBitmapRect(d, 0, 0, 1, 1, 0x123456);
         return At(d, 0, 0);
       },
       0},
      {"BLTTEMPLATE",
       [&](qzBitmap*, qzBitmap* d) {
         auto m = fullMask();
         BLTTEMPLATE(m.get(), 0, 0, d, 0, 0, 1, 1, 0x123456);
         return At(d, 0, 0);
       },
       0},
      {"DRAWGRADIENT",
       [](qzBitmap*, qzBitmap* d) {
         DRAWGRADIENT(d, 0, 0, 1, 1, 0x102030, 0x405060, 33);
         return At(d, 0, 0);
       },
       0},
      {"TintImage",
       [](qzBitmap*, qzBitmap* d) {
         TintImage(d, 0, 0, 1, 1, 0xFFFFFF, 10);
         return At(d, 0, 0);
       },
       0},
      {"MixImage",
       [](qzBitmap* s, qzBitmap* d) {
         MixImage(d, s, nullptr, 0, 0, 0, 0, 1, 1, 10, nullptr, 0, 0);
         return At(d, 0, 0);
       },
       0},
      {"GrayPixels",
       [](qzBitmap*, qzBitmap* d) {
         GrayPixels(d->pixels, 1, 1, QZPF_BGRX32, 1);
         return At(d, 0, 0);
       },
       0},
      {"InvertPixels",
       [](qzBitmap*, qzBitmap* d) {
         // Only the colour bytes are inverted: flipping the whole word would turn the pad 0xD4
         // into 0x2B.
         InvertPixels(d->pixels, 1, 1, 1, QZPF_BGRX32);
         return At(d, 0, 0);
       },
       0xD4},
      {"FlipBitmap",
       [](qzBitmap*, qzBitmap* d) {
         FlipBitmap(d->pixels, 1, 1, 1, nullptr, 0, nullptr, 0, 1, 4, nullptr);
         return At(d, 0, 0);
       },
       0xD4},
      {"ReplacePixelColors",
       [&](qzBitmap*, qzBitmap* d) {
         // The key is D with its pad cleared, while the pixel in the bitmap still holds 0xD4. A
         // comparison that included the pad would miss it, so the compare mask has to leave the
         // pad out.
         const uint32_t pairs[] = {D & 0xFFFFFF00u, Px(1, 2, 3), 0xFFFFFFFFu, 0};
         ReplacePixelColors(1, 1, pairs, d->pixels, 1, CompareMaskForFormat(QZPF_BGRX32));
         return At(d, 0, 0);
       },
       0},
      {"FloodFillPixels",
       [](qzBitmap*, qzBitmap* d) {
         FloodFillPixels(d->pixels, 1, 1, 1, Px(0, 0, 0), Px(1, 1, 1), 0, 0, CompareMaskForFormat(QZPF_BGRX32));
         return At(d, 0, 0);
       },
       0},
      {"CopyImage",
       [](qzBitmap* s, qzBitmap*) {
         qzBitmap* c = nullptr;
         CopyImage(s, nullptr, nullptr, 0, 0, 1, 1, &c, nullptr, nullptr);
         // The copy is a new bitmap that belongs to the caller; own frees it after the pixel has
         // been read.
         qzBitmapPtr own(c);
         return At(c, 0, 0);
       },
       0xA1},
      {"ScaleImage nearest",
       [](qzBitmap* s, qzBitmap* d) {
         ScaleImage(s, nullptr, nullptr, 0, 0, d, 1, 1, 1, 1, 0, nullptr, nullptr, nullptr);
         return At(d, 0, 0);
       },
       0xA1},
      {"ScaleImage smooth",
       [](qzBitmap* s, qzBitmap* d) {
         // Source and target are the same size, yet the pad comes out as 0 where the nearest row
         // keeps 0xA1, so the smooth path must not be replaced by a plain copy when no scaling is
         // needed.
         ScaleImage(s, nullptr, nullptr, 0, 0, d, 1, 1, 1, 1, 1, nullptr, nullptr, nullptr);
         return At(d, 0, 0);
       },
       0},
  };
  for (const Row& r : rows) {
    // New bitmaps for every row keep one operation's result from becoming the next one's input.
    auto src = MakeBitmap(1, 1, S), dst = MakeBitmap(1, 1, D);
    EXPECT_EQ(r.run(src.get(), dst.get()) & 0xFF, r.wantPad) << r.op;
  }
  // The ARGB loader puts the picture's alpha into the pad.
  const uint32_t argb = 0x5E102030u;
  qzBitmap* b = nullptr;
  ASSERT_EQ(CreateBitmapFromARGB(&argb, 0xFFFFFFFFu, 1, 1, &b, nullptr), 0);
  qzBitmapPtr own(b);
  // All four bytes are compared here: 0x5E102030 gives red 0x10, green 0x20, blue 0x30 and pad
  // 0x5E.
  EXPECT_EQ(At(b, 0, 0), Px(0x10, 0x20, 0x30, 0x5E));
}
