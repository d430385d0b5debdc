/*
 * Keeps named pictures in a singly linked list in which each node owns the next. Adding walks to
 * the tail and fetching searches from the head, so a duplicate name is stored but the older entry
 * keeps answering. Both directions clone pixels and planes, so the caller's buffers and an entry
 * can be freed independently.
 */
#include "graphics/gfx_cache.h"

#include <cstring>
#include <new>
#include <utility>

#include "base/ascii.h"
#include "base/error_codes.h"
#include "graphics/gfx_support.h"

namespace {

std::unique_ptr<qzGfxCacheEntry> gCacheHead;

qzMemoryPtr<uint32_t> CopyPixels(const uint32_t* argb, int32_t width, int32_t height) {
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  qzMemoryPtr<uint32_t> copy = AllocArray<uint32_t>(n, false);
  if (copy) std::memcpy(copy.get(), argb, n * sizeof(uint32_t));
  return copy;
}

}  // namespace

const qzGfxCacheEntry* GfxCacheList() { return gCacheHead.get(); }

int GetGfxCacheEntry(std::string_view name, bool wantAlpha, int32_t* width, int32_t* height, uint32_t** argb,
                     qzPlane** alpha) {
  if (name.size() >= QZ_GFX_CACHE_NAME_LIMIT) return kErrWrongUsage;
  const qzGfxCacheEntry* e = gCacheHead.get();
  while (e && !EqualNoCase(e->name, name)) e = e->next.get();
  // The search stops at the first name match, so an entry without a plane fails here even if a
  // later duplicate has one.
  if (!e || (wantAlpha && !e->alpha)) return kErrGfxCache;
  qzMemoryPtr<uint32_t> pixels = CopyPixels(e->argb.get(), e->width, e->height);
  if (!pixels) return kErrOutOfMemory;
  qzPlanePtr plane;
  if (wantAlpha) {
    plane.reset(CloneAlphaChannel(e->alpha.get(), e->width, e->height));
    if (!plane) return kErrOutOfMemory;
  }
  *width = e->width;
  *height = e->height;
  *argb = pixels.release();
  if (alpha) *alpha = plane.release();
  return 0;
}

int AddGfxCacheEntry(std::string_view name, int32_t width, int32_t height, const uint32_t* argb, const qzPlane* alpha) {
  if (name.size() >= QZ_GFX_CACHE_NAME_LIMIT) return kErrWrongUsage;
  // The size check also bounds the multiplication in CopyPixels: 20000 x 20000 passes the side
  // limit but its 400000000 pixels exceed 2^28.
  if (!argb || !qzgfx::SizeAllowed(width, height)) return kErrOutOfMemory;
  std::unique_ptr<qzGfxCacheEntry> entry;
  try {
    entry = std::make_unique<qzGfxCacheEntry>();
    entry->name = name;
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  entry->width = width;
  entry->height = height;
  entry->argb = CopyPixels(argb, width, height);
  if (!entry->argb) return kErrOutOfMemory;
  if (alpha) {
    entry->alpha.reset(CloneAlphaChannel(alpha, width, height));
    if (!entry->alpha) return kErrOutOfMemory;
  }
  // Following the links themselves lets an empty cache take the same path, and linking last leaves
  // the list untouched by earlier failures.
  std::unique_ptr<qzGfxCacheEntry>* tail = &gCacheHead;
  while (*tail) tail = &(*tail)->next;
  *tail = std::move(entry);
  return 0;
}

void FreeGfxCache() {
  // One entry at a time, so that a long cache is not freed by deep recursion.
  while (gCacheHead) gCacheHead = std::move(gCacheHead->next);
}
