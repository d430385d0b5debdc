// A growable list of rectangles by their inclusive corners: the rectangles a display or the layer commands collect
// to recompose later, all at once.
#pragma once

#include <cstdint>

// One rectangle of a list: (x1, y1) to (x2, y2), both corners inside it.
struct qzRectEntry {
  int32_t x1, y1, x2, y2;
};

// All zero is an empty list without room; the first append makes room. The array comes from AllocMemory.
struct qzRectList {
  qzRectEntry* rects;
  int32_t count;
  int32_t capacity;
};

// A full list grows by this many entries at a time.
inline constexpr int32_t kRectListGrowth = 1024;

// Gives an empty list room for `capacity` rectangles; false when memory is exhausted (the list then has no room,
// and appends try to grow it again).
bool InitRectList(qzRectList* list, int32_t capacity);
// Frees the array; the list is empty and without room afterwards.
void FreeRectList(qzRectList* list);
// Appends (x, y) to (x + width - 1, y + height - 1), as given (nothing is clipped). A full list grows by
// kRectListGrowth entries; when it cannot, the rectangle is dropped, the list stays as it was and the result is false.
bool AddRectToList(qzRectList* list, int32_t x, int32_t y, int32_t width, int32_t height);
