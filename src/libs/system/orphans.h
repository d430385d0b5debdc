// The release of objects whose freeing waited while layers still showed them. The layer subsystem, which knows
// which objects its layers show, installs the routine at start-up; before it does, no object waits for a layer.
#pragma once

#include <cstdint>

// Kind bits: 1 brushes, 2 anims, 4 text objects, 8 BGPics.
inline constexpr uint32_t kQzOrphanBrushes = 1;
inline constexpr uint32_t kQzOrphanAnims = 2;
inline constexpr uint32_t kQzOrphanTextObjects = 4;
inline constexpr uint32_t kQzOrphanBGPics = 8;
inline constexpr uint32_t kQzOrphanAllKinds = 15;

using qzFreeOrphansHook = void (*)(uint32_t kinds);
// Installs the routine (null removes it).
void SetFreeOrphanedObjectsHook(qzFreeOrphansHook hook);
// Frees the waiting objects of the kinds, then the clip regions pending release, through the installed routine;
// nothing without one.
void FreeOrphanedObjects(uint32_t kinds);
