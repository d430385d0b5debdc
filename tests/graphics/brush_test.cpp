// The brush engine without the VM: colour reading, the gfx cache, loading (also while preloading, with the pending
// buffer and its conversion), the size cap, and the orphan sweep.
#include "graphics/brush.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/error_codes.h"
#include "base/number.h"
#include "graphics/bitmap.h"
#include "graphics/brush_pictures.h"
#include "graphics/gfx_cache.h"
#include "player/libraries.h"
#include "runtime/road_fixture.h"

namespace {

using namespace brush_pictures;

// A script number and the colour that qzDoubleToColor must make of it.
struct ColourCase {
  double value;
  uint32_t colour;
};

// The expected colours are those of a truncation to a 64-bit integer of which the low half is
// kept: -2.9 becomes -2 and so 0xFFFFFFFE, and 2^32 + 5 leaves 5. Numbers beyond the 64-bit range
// stop at its ends, so 1e300 gives the low half of the maximum, all ones, and -1e300 that of the
// minimum, 0. NaN gives 0.
TEST(ColourArguments, KeepTheLow32BitsOfTheTruncatedNumber) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const ColourCase c : {ColourCase{0xFF00FF, 0xFF00FF},
                             {-1, 0xFFFFFFFF},
                             {-2.9, 0xFFFFFFFE},
                             {4294967295.0, 0xFFFFFFFF},
                             {4294967296.0 + 5, 5},
                             {-2147483649.0, 0x7FFFFFFF},
                             {0x123456.9p0, 0x123456},
                             {nan, 0},
                             {1e300, 0xFFFFFFFF},
                             {inf, 0xFFFFFFFF},
                             {-1e300, 0},
                             {-inf, 0},
                             {9223372036854775808.0, 0xFFFFFFFF}}) {
    EXPECT_EQ(qzDoubleToColor(c.value), c.colour) << c.value;
  }
}

class BrushEngine : public RoadTest {
 protected:
  // Answers null when FindBrush refuses, so a test can also use it to show that a number has no
  // brush.
  static qzBrush* Brush(int32_t number) {
    qzBrush* b = nullptr;
    return FindBrush({number, 0}, &b, 0) == 0 ? b : nullptr;
  }
};

TEST_F(BrushEngine, TheGfxCacheFindsTheFirstEntryOfANameInAnyCase) {
  const uint32_t first[2] = {1, 2}, second[2] = {3, 4};
  qzPlanePtr alpha(AllocAlphaPlane(2, 1, 1));
  alpha->data[1] = 99;
  ASSERT_EQ(AddGfxCacheEntry("Pic.PNG", 2, 1, first, alpha.get()), 0);
  // A name that differs only in case is accepted as a second entry, but the lookup must stop at
  // the first: the pixels read back below are 1 and 2, not 3 and 4.
  ASSERT_EQ(AddGfxCacheEntry("pic.png", 2, 1, second, nullptr), 0);
  int32_t w = 0, h = 0;
  uint32_t* argb = nullptr;
  qzPlane* plane = nullptr;
  ASSERT_EQ(GetGfxCacheEntry("PIC.png", true, &w, &h, &argb, &plane), 0);
  // The buffers belong to the caller after a lookup, so owners take them before a failing
  // assertion can leave the test.
  const qzMemoryPtr<uint32_t> ownPixels(argb);
  const qzPlanePtr ownPlane(plane);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(argb[0], 1u);
  EXPECT_EQ(argb[1], 2u);
  ASSERT_NE(plane, nullptr);
  EXPECT_EQ(plane->data[1], 99);
  EXPECT_NE(argb, GfxCacheList()->argb.get());  // a copy
  FreeGfxCache();
  EXPECT_EQ(GfxCacheList(), nullptr);
}

TEST_F(BrushEngine, TheGfxCacheRefusesMissingEntriesMissingAlphaAndLongNames) {
  const uint32_t px = 7;
  ASSERT_EQ(AddGfxCacheEntry("a", 1, 1, &px, nullptr), 0);
  int32_t w = 0, h = 0;
  uint32_t* argb = nullptr;
  qzPlane* plane = nullptr;
  EXPECT_EQ(GetGfxCacheEntry("b", false, &w, &h, &argb, &plane), kErrGfxCache);
  // The entry exists but was added without an alpha plane, and asking for one makes the lookup
  // fail instead of answering without it.
  EXPECT_EQ(GetGfxCacheEntry("a", true, &w, &h, &argb, &plane), kErrGfxCache);
  EXPECT_EQ(argb, nullptr);
  // 511 bytes is the longest name; adding and looking up both refuse one byte more.
  const std::string longest(511, 'n'), tooLong(512, 'n');
  EXPECT_EQ(AddGfxCacheEntry(longest, 1, 1, &px, nullptr), 0);
  EXPECT_EQ(AddGfxCacheEntry(tooLong, 1, 1, &px, nullptr), kErrWrongUsage);
  EXPECT_EQ(GetGfxCacheEntry(tooLong, false, &w, &h, &argb, &plane), kErrWrongUsage);
  ASSERT_EQ(GetGfxCacheEntry(longest, false, &w, &h, &argb, &plane), 0);
  FreeMemory(argb);
}

TEST_F(BrushEngine, APreloadedBrushWaitsForItsBitmapUntilTheDisplaysOpen) {
  qzLoadBrushOptions o;
  o.preloading = true;
  o.transparentColor = kMagenta;
  qzObjectId id{1, 0};
  ASSERT_EQ(LoadBrushPicture(&id, PicturePath(false).c_str(), o), 0);
  // The conversion further down fills this same record, so the pointer stays good across it.
  qzBrush* b = Brush(1);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b->pendingARGB, nullptr);
  EXPECT_EQ(b->bitmap, nullptr);
  EXPECT_EQ(b->mask, nullptr);
  // Nothing can be drawn from or into it yet.
  EXPECT_EQ(TintBrushImage({1, 0}, 0, 128), kErrCouldNotLockBitmap);
  qzObjectId copy{2, 0};
  EXPECT_NE(CopyBrushTo({1, 0}, &copy), 0);
  ASSERT_EQ(ConvertPendingBrushes(), 0);
  EXPECT_EQ(b->pendingARGB, nullptr);
  ASSERT_NE(b->bitmap, nullptr);
  ASSERT_NE(b->mask, nullptr);
  for (int32_t y = 0; y < kSide; ++y)
    for (int32_t x = 0; x < kSide; ++x) {
      ASSERT_EQ(ReadBitmapPixel(b->bitmap.get(), x, y, 0), Colour(x, y));
      // Pixels in the transparent colour get mask bit 0 and are hidden; the others get 1.
      ASSERT_EQ(MaskBit(b->mask->data, b->mask->bytesPerRow, x, y), IsMagenta(x, y) ? 0 : 1);
    }
}

TEST_F(BrushEngine, TheCacheNamesCountOnlyWhilePreloading) {
  qzLoadBrushOptions o;
  o.cache = "pic";
  qzObjectId id{1, 0};
  ASSERT_EQ(LoadBrushPicture(&id, PicturePath(false).c_str(), o), 0);
  EXPECT_EQ(GfxCacheList(), nullptr);
  EXPECT_NE(Brush(1)->bitmap, nullptr);
  o.cache = {};
  // No entry "pic" exists here, so this load succeeds only because the name is ignored. With
  // preloading on, the same name fails below.
  o.cachedLoad = "pic";
  id = {2, 0};
  ASSERT_EQ(LoadBrushPicture(&id, PicturePath(false).c_str(), o), 0);
  o.preloading = true;
  id = {3, 0};
  EXPECT_EQ(LoadBrushPicture(&id, PicturePath(false).c_str(), o), kErrGfxCache);
  // The failed load leaves no half-made brush under its number.
  EXPECT_EQ(Brush(3), nullptr);
}

TEST_F(BrushEngine, ACacheNameOf512BytesIsRefused) {
  const std::string longest(511, 'c'), tooLong(512, 'c');
  qzLoadBrushOptions o;
  o.preloading = true;
  o.cache = tooLong;
  qzObjectId id{1, 0};
  EXPECT_EQ(LoadBrushPicture(&id, PicturePath(false).c_str(), o), kErrWrongUsage);
  // Cleared, so that the second refusal can come only from cachedLoad.
  o.cache = {};
  o.cachedLoad = tooLong;
  EXPECT_EQ(LoadBrushPicture(&id, PicturePath(false).c_str(), o), kErrWrongUsage);
  EXPECT_EQ(GfxCacheList(), nullptr);
  o.cachedLoad = {};
  o.cache = longest;
  ASSERT_EQ(LoadBrushPicture(&id, PicturePath(false).c_str(), o), 0);
  ASSERT_NE(GfxCacheList(), nullptr);
  EXPECT_EQ(GfxCacheList()->name, longest);
}

TEST_F(BrushEngine, ShutdownEmptiesACacheThatPreloadingLeftBehind) {
  // Preloading that stops at an error never reaches its own end, which empties the cache.
  const uint32_t px = 7;
  ASSERT_EQ(AddGfxCacheEntry("left", 1, 1, &px, nullptr), 0);
  qzObjectId id{1, 0};
  // A brush beside the cache entry, so that one shutdown call has to clear both lists.
  ASSERT_EQ(CreateBrushFilled(&id, 1, 1, 0, {}), 0);
  FreeLibraryObjects();
  EXPECT_EQ(GfxCacheList(), nullptr);
  EXPECT_EQ(CountBrushes(), 0);
}

TEST_F(BrushEngine, TheFirstOfSeveralLoadsKeepsTheAlphaChannelOnlyForTheCache) {
  qzLoadBrushOptions o;
  o.preloading = true;
  o.cache = "pic";
  o.cacheAlpha = 1;
  qzObjectId id{1, 0};
  ASSERT_EQ(LoadBrushPicture(&id, PicturePath(true).c_str(), o), 0);
  // cacheAlpha alone puts the channel into the cache entry, not into the brush.
  EXPECT_EQ(Brush(1)->alpha, nullptr);
  ASSERT_NE(GfxCacheList(), nullptr);
  EXPECT_NE(GfxCacheList()->alpha, nullptr);
  // A loadalpha of exactly 1 keeps it for the brush too.
  o.loadAlpha = 1;
  id = {2, 0};
  ASSERT_EQ(LoadBrushPicture(&id, PicturePath(true).c_str(), o), 0);
  ASSERT_NE(Brush(2)->alpha, nullptr);
  // Row 3, column 5 of the plane, with rows of kSide bytes.
  EXPECT_EQ(Brush(2)->alpha->data[3 * kSide + 5], Alpha(5, 3));
}

TEST_F(BrushEngine, SizesBeyondTheCapGiveOutOfMemoryBeforeAllocating) {
  // Two limits are at work: 32768 x 1 fails by one side alone, while 20000 x 20000 has both sides
  // within the limit and fails by its 400 million pixels. A side of 32767 passes below.
  for (auto [w, h] : {std::pair{40000, 40000}, std::pair{32768, 1}, std::pair{1, 32768}, std::pair{20000, 20000}}) {
    qzObjectId id{1, 0};
    EXPECT_EQ(CreateBrushFilled(&id, w, h, 0, {}), kErrOutOfMemory) << w << "x" << h;
  }
  // A refused size must not leave a record in the list either.
  EXPECT_EQ(CountBrushes(), 0);
  qzObjectId id{1, 0};
  EXPECT_EQ(CreateBrushFilled(&id, 32767, 1, 0, {}), 0);
}

TEST_F(BrushEngine, TheSweepLeavesBrushesThatAreNotDetached) {
  qzObjectId a{1, 0}, b{0, 0};
  ASSERT_EQ(CreateBrushFilled(&a, 2, 2, 0, {}), 0);
  qzBrush* orphan = nullptr;
  ASSERT_EQ(CreateBrushFilled(&b, 2, 2, 0, {}, &orphan), 0);
  orphan->detached = 1;  // no layer shows it
  // Frees the second record, so orphan must not be used after this line. Brush 1 is shown by no
  // layer either, but it is not detached and stays.
  FreeOrphanedBrushes();
  EXPECT_EQ(CountBrushes(), 1);
  EXPECT_NE(Brush(1), nullptr);
}

}  // namespace
