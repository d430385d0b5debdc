// The gfx cache: decoded pictures kept under a name while the applet preloads, so that several declared objects
// made from one picture file decode it once. Preloading empties it when it ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/memory.h"
#include "graphics/bitmap.h"

// Names are shorter than this many bytes.
inline constexpr size_t QZ_GFX_CACHE_NAME_LIMIT = 512;

struct qzGfxCacheEntry {
  std::unique_ptr<qzGfxCacheEntry> next;
  std::string name;  // matched without regard to case
  int32_t width = 0, height = 0;
  qzMemoryPtr<uint32_t> argb;  // width x height 0x00RRGGBB words
  qzPlanePtr alpha;            // or null
};

// The head of the cache (oldest first), or null.
const qzGfxCacheEntry* GfxCacheList();

// Copies of the first entry of that name: the pixels (AllocMemory, the caller's) and, with wantAlpha, its alpha
// plane. kErrGfxCache when there is none or it has no alpha plane to give; kErrWrongUsage for a name of
// QZ_GFX_CACHE_NAME_LIMIT bytes or more; kErrOutOfMemory. Nothing is handed out on an error.
int GetGfxCacheEntry(std::string_view name, bool wantAlpha, int32_t* width, int32_t* height, uint32_t** argb,
                     qzPlane** alpha);

// Appends an entry with copies of the pixels and the plane (which may be null). kErrWrongUsage for a name too
// long, kErrOutOfMemory with nothing added.
int AddGfxCacheEntry(std::string_view name, int32_t width, int32_t height, const uint32_t* argb, const qzPlane* alpha);

// Frees every entry.
void FreeGfxCache();
