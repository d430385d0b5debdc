/*
 * Keeps a growable array of rectangles, turning each position and size into inclusive corners, and
 * grows by copying into a larger block before the old one is freed, so a failed append loses
 * nothing.
 */
#include "graphics/rect_list.h"

#include <cstring>

#include "base/memory.h"

namespace {

// The far corner of a span that starts at `start`, kept in the int32 range.
int32_t LastOf(int32_t start, int32_t size) {
  // Summed in 64 bits, since start + size can leave the int32 range. Start 10 and size 5 give 14;
  // size 0 gives 9, one before the start.
  const int64_t last = int64_t{start} + size - 1;
  if (last > INT32_MAX) return INT32_MAX;
  if (last < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(last);
}

}  // namespace

// Overwrites the fields without freeing, so the list must not own an array yet.
bool InitRectList(qzRectList* list, int32_t capacity) {
  if (!list) return false;
  *list = qzRectList{};
  if (capacity < 1) return true;
  qzMemoryPtr<qzRectEntry> rects = AllocArray<qzRectEntry>(static_cast<size_t>(capacity), false);
  if (!rects) return false;
  list->rects = rects.release();
  list->capacity = capacity;
  return true;
}

void FreeRectList(qzRectList* list) {
  if (!list) return;
  FreeMemory(list->rects);
  *list = qzRectList{};
}

bool AddRectToList(qzRectList* list, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!list) return false;
  if (list->count >= list->capacity) {
    if (list->capacity > INT32_MAX - kRectListGrowth) return false;
    const int32_t capacity = list->capacity + kRectListGrowth;
    qzMemoryPtr<qzRectEntry> rects = AllocArray<qzRectEntry>(static_cast<size_t>(capacity), false);
    if (!rects) return false;
    if (list->count > 0) std::memcpy(rects.get(), list->rects, sizeof(qzRectEntry) * static_cast<size_t>(list->count));
    FreeMemory(list->rects);
    list->rects = rects.release();
    list->capacity = capacity;
  }
  list->rects[list->count++] = qzRectEntry{x, y, LastOf(x, width), LastOf(y, height)};
  return true;
}
