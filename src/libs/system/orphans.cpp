/*
 * Keeps the installed routine in one global pointer and forwards kind bits.
 */
#include "libs/system/orphans.h"

namespace {
qzFreeOrphansHook gFreeOrphans = nullptr;
}

void SetFreeOrphanedObjectsHook(qzFreeOrphansHook hook) { gFreeOrphans = hook; }

void FreeOrphanedObjects(uint32_t kinds) {
  if (gFreeOrphans != nullptr) gFreeOrphans(kinds);
}
