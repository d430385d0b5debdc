// The library table and its opening.
#include "player/libraries.h"

#include <cstring>

#include "base/error_codes.h"
#include "draw/draw_style.h"
#include "graphics/bgpic.h"
#include "graphics/brush.h"
#include "graphics/display.h"
#include "graphics/graphics_library.h"
#include "graphics/transform.h"
#include "libs/dos/dos_library.h"
#include "libs/events/event_engine.h"
#include "libs/memblock/memblock.h"
#include "libs/system/timers.h"
#include "runtime/road/option_tags.h"
#include "sound/sound_library.h"
#include "text/fonts.h"
#include "vm/api.h"

namespace {}

// QZ_LIBRARIES expands the row macro once per library, so name and open routine come from the same
// list entry and cannot drift apart. The null row is what stops the loops below, which never use
// the count.
const qzLibraryEntry kQzLibraryTable[kQzLibraryCount + 1] = {
#define QZ_LIBRARY_ROW(name, Name) {#name, Open##Name##Library},
    QZ_LIBRARIES(QZ_LIBRARY_ROW)
#undef QZ_LIBRARY_ROW
        {nullptr, nullptr}};

namespace {
// The push makes the globals table the stack top that the open routine expects. The stack is
// emptied on failure too, so the code is kept in rc first.
int OpenOne(qzVmState* L, const qzLibraryEntry& entry) {
  VmPushValue(L, kVmGlobalsIndex);
  const int rc = entry.open(L);
  VmSetTop(L, 0);
  return rc;
}
}  // namespace

// Libraries opened before a failing one stay open.
int OpenLibraries(qzVmState* L) {
  for (const qzLibraryEntry* entry = kQzLibraryTable; entry->name != nullptr; ++entry)
    if (int rc = OpenOne(L, *entry)) return rc;
  return 0;
}

// The comparison is case-sensitive.
int OpenLibraryByName(qzVmState* L, const char* name) {
  for (const qzLibraryEntry* entry = kQzLibraryTable; entry->name != nullptr; ++entry)
    if (std::strcmp(entry->name, name) == 0) return OpenOne(L, *entry);
  return kErrWrongUsage;
}

// Both lists end in a null pointer, which the loops test. A failure leaves the handlers added so
// far registered; FreeOptionHandlers in FreeLibraryState drops them.
int RegisterOptionHandlers() {
  static constexpr qzOptionHandlerFn kSetters[] = {SetGraphicsOption, SetSoundOption, nullptr};
  static constexpr qzOptionHandlerFn kGetters[] = {GetGraphicsOption, GetSoundOption, nullptr};
  for (const qzOptionHandlerFn* h = kSetters; *h != nullptr; ++h)
    if (int rc = AddSetOptionHandler(*h)) return rc;
  for (const qzOptionHandlerFn* h = kGetters; *h != nullptr; ++h)
    if (int rc = AddGetOptionHandler(*h)) return rc;
  return 0;
}

void FreeLibraryObjects() {
  CloseEventLibrary();
  FreeScaleTables();
  StopAllSound();
  CloseDisplayLibrary();
  FreeAllBrushes();
  FreeAllBGPics();
  CloseGraphicsLibrary();  // with the gfx cache left over when preloading stopped at an error
  FreeAllTimers();
  CloseTextLibrary();
  FreeDosObjects();
  FreeAllMemBlocks();
  FreeSoundObjects();
  FreeDrawBuffers();
}

// Objects go before the library records.
void FreeLibraryState() {
  FreeLibraryObjects();
  FreeOptionHandlers();
  FreeLibraryRecords();
}
