// The rectangle list: inclusive corners as given, growth by 1024 that keeps what was collected, and a dropped
// rectangle when the list cannot grow.
#include "graphics/rect_list.h"

#include <climits>

#include <gtest/gtest.h>

namespace {

struct OwnedList {
  qzRectList list{};
  ~OwnedList() { FreeRectList(&list); }
};

bool Is(const qzRectEntry& r, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  return r.x1 == x1 && r.y1 == y1 && r.x2 == x2 && r.y2 == y2;
}

TEST(RectList, StoresRectanglesAsInclusiveCornersUnclipped) {
  OwnedList o;
  ASSERT_TRUE(InitRectList(&o.list, kRectListGrowth));
  EXPECT_EQ(o.list.capacity, 1024);
  EXPECT_TRUE(AddRectToList(&o.list, 10, 20, 30, 40));
  EXPECT_TRUE(AddRectToList(&o.list, -5, -6, 10, 2));
  EXPECT_TRUE(AddRectToList(&o.list, 7, 7, 0, 1));
  EXPECT_TRUE(AddRectToList(&o.list, INT32_MAX - 1, 0, 10, 1));
  ASSERT_EQ(o.list.count, 4);
  EXPECT_TRUE(Is(o.list.rects[0], 10, 20, 39, 59));
  EXPECT_TRUE(Is(o.list.rects[1], -5, -6, 4, -5));
  EXPECT_TRUE(Is(o.list.rects[2], 7, 7, 6, 7));  // a width of 0 ends before it starts
  EXPECT_TRUE(Is(o.list.rects[3], INT32_MAX - 1, 0, INT32_MAX, 0));
}

TEST(RectList, AnEmptyListMakesRoomOnTheFirstAppend) {
  OwnedList o;
  EXPECT_TRUE(AddRectToList(&o.list, 1, 2, 3, 4));
  EXPECT_EQ(o.list.count, 1);
  EXPECT_EQ(o.list.capacity, 1024);
  EXPECT_TRUE(Is(o.list.rects[0], 1, 2, 3, 5));
}

TEST(RectList, AFullListGrowsBy1024AndKeepsItsRectangles) {
  OwnedList o;
  ASSERT_TRUE(InitRectList(&o.list, kRectListGrowth));
  for (int32_t i = 0; i < 1025; ++i) ASSERT_TRUE(AddRectToList(&o.list, i, -i, 1, 1));
  EXPECT_EQ(o.list.count, 1025);
  EXPECT_EQ(o.list.capacity, 2048);
  for (int32_t i = 0; i < 1025; ++i) ASSERT_TRUE(Is(o.list.rects[i], i, -i, i, -i)) << i;
}

TEST(RectList, DropsTheRectangleWhenItCannotGrow) {
  // A full list at the largest capacity a count can reach: there is no larger array to move to.
  qzRectList full{nullptr, INT32_MAX - 10, INT32_MAX - 10};
  EXPECT_FALSE(AddRectToList(&full, 1, 1, 1, 1));
  EXPECT_EQ(full.count, INT32_MAX - 10);
  EXPECT_EQ(full.capacity, INT32_MAX - 10);
  EXPECT_EQ(full.rects, nullptr);
}

TEST(RectList, FreeingLeavesAnEmptyListWithoutRoom) {
  qzRectList list{};
  ASSERT_TRUE(InitRectList(&list, 8));
  ASSERT_TRUE(AddRectToList(&list, 0, 0, 1, 1));
  FreeRectList(&list);
  EXPECT_EQ(list.rects, nullptr);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.capacity, 0);
  EXPECT_TRUE(InitRectList(&list, 0));
  EXPECT_EQ(list.rects, nullptr);
}

}  // namespace
