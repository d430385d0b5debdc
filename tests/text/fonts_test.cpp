// Fonts and text objects as the rest of the system sees them before the text engine draws: the built-in font as
// the current font once the text library is open, the finders' answers for missing objects, the counters, the
// text object's copy routine and the library's shutdown.
#include "text/fonts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "graphics/bitmap.h"
#include "graphics/blit.h"
#include "runtime/road_fixture.h"

namespace {

class FontsTest : public RoadTest {};

TEST_F(FontsTest, TheBuiltInFontIsCurrentOnceTheLibraryIsOpen) {
  const qzFont* font = GetCurrentFont();
  ASSERT_NE(font, nullptr);
  EXPECT_STREQ(font->name, "topaz");
  EXPECT_EQ(font->size, 8);
  EXPECT_EQ(font->height, 8);
  EXPECT_EQ(font->scaledHeight, 8);
  EXPECT_EQ(font->baseline, 6);
  EXPECT_EQ(font->scaledBaseline, 6);
  EXPECT_EQ(font->kind, QZ_FONT_MONOCHROME);
  EXPECT_EQ(font->scalable, 0);
  EXPECT_EQ(font->antialias, 0);
  EXPECT_EQ(font->scaleX, 1.0);
  EXPECT_EQ(font->scaleY, 1.0);
  EXPECT_EQ(font->systemFont, nullptr);
  // Opening again keeps the record.
  ASSERT_EQ(OpenBuiltInFont(), 0);
  EXPECT_EQ(GetCurrentFont(), font);
}

TEST_F(FontsTest, MissingFontsAndTextObjectsAnswerWithTheirKindsCodes) {
  qzFont* font = nullptr;
  qzTextObject* object = nullptr;
  EXPECT_EQ(FindFont({3, 0}, &font), kErrCouldNotFindFont);
  EXPECT_EQ(gErrorState.number, 3);
  EXPECT_EQ(FindFont({0, 0x5000}, &font), kErrObjectNotFound);
  EXPECT_EQ(FindTextObject({4, 0}, &object, 0), kErrCouldNotFindTextObject);
  EXPECT_EQ(gErrorState.number, 4);
  EXPECT_EQ(FindTextObject({0, 0x5000}, &object, QZ_FIND_TEXT_MODIFY), kErrObjectNotFound);
  EXPECT_EQ(font, nullptr);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(CountFonts(), 0);
  EXPECT_EQ(CountTextObjects(), 0);
}

TEST_F(FontsTest, ACopiedTextObjectHasImagesAndTextOfItsOwn) {
  qzTextObject original;
  original.width = 3;
  original.height = 2;
  original.baseWidth = 3;
  original.baseHeight = 2;
  original.xOffset = -1;
  original.bitmap = ShareBitmap(AllocBitmap(3, 2));
  FillBitmapRect(original.bitmap.get(), 0, 0, 3, 2, 0x123456);
  original.alpha = ShareAlpha(AllocAlphaPlane(3, 2, 1));
  original.alpha->data[1] = 77;
  original.text = std::make_unique<qzTextContent>();
  original.text->style.font = GetCurrentFont();
  original.text->text = "Hello";

  qzObjectId id{0, 1};
  ASSERT_EQ(CloneTextObjectRecord(original, &id), 0);
  ASSERT_NE(id.handle, 1u);
  EXPECT_EQ(CountTextObjects(), 1);
  qzTextObject* copy = nullptr;
  ASSERT_EQ(FindTextObject(id, &copy, 0), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(copy), id.handle);
  EXPECT_NE(copy->bitmap.get(), original.bitmap.get());
  EXPECT_EQ(ReadBitmapPixel(copy->bitmap.get(), 2, 1, 0), 0x123456u);
  EXPECT_EQ(copy->alpha->data[1], 77);
  EXPECT_EQ(copy->mask, nullptr);
  EXPECT_EQ(copy->xOffset, -1);
  ASSERT_NE(copy->text, nullptr);
  EXPECT_NE(copy->text.get(), original.text.get());
  EXPECT_EQ(copy->text->text, "Hello");
  EXPECT_EQ(copy->text->style.font, GetCurrentFont());

  // A numbered copy keeps its number; a locked object refuses a change, and a pending one is found only on asking.
  qzObjectId numbered{9, 0};
  ASSERT_EQ(CloneTextObjectRecord(original, &numbered), 0);
  EXPECT_EQ(numbered.handle, 0u);
  EXPECT_EQ(CountTextObjects(), 2);
  copy->locked = 1;
  EXPECT_EQ(FindTextObject(id, &copy, QZ_FIND_TEXT_MODIFY), kErrObjectLocked);
  copy->locked = 0;
  copy->pendingFree = 1;
  EXPECT_EQ(FindTextObject(id, &copy, 0), kErrObjectNotFound);
  EXPECT_EQ(FindTextObject(id, &copy, QZ_FIND_TEXT_PENDING), 0);
  CloseTextLibrary();
  EXPECT_EQ(CountTextObjects(), 0);
}

TEST_F(FontsTest, ClosingFreesTheBuiltInFontAndMayBeRepeated) {
  CloseTextLibrary();
  EXPECT_EQ(GetCurrentFont(), nullptr);
  CloseTextLibrary();
  EXPECT_EQ(GetCurrentFont(), nullptr);
  ASSERT_EQ(OpenBuiltInFont(), 0);
  EXPECT_STREQ(GetCurrentFont()->name, "topaz");
}

}  // namespace
