// The "sound" library: its command and constants tables and its open routine.
#include "sound/sound_library.h"

#include "base/error_state.h"
#include "runtime/road/libraries.h"
#include "runtime/road/option_tags.h"

extern const qzCommand gSoundCommands[] = {
#include "sound/sound_commands.inc"
    {nullptr, nullptr}};
extern const qzConstant gSoundConstants[] = {
#include "sound/sound_constants.inc"
    {nullptr, nullptr, 0}};

int OpenSoundLibrary(qzVmState* L) { return RegisterLibraryTables(L, "sound", gSoundCommands, gSoundConstants); }

qzSoundSettings gSoundSettings = {0, 64, 0, 0, 0};

int SetSoundOption(void*, uint32_t tag, uintptr_t value) {
  const auto v = static_cast<uint32_t>(value);
  switch (tag) {
    case kQzTagNoSound: gSoundSettings.noSound = v; return 1;
    case kQzTagMasterVolume: gSoundSettings.masterVolume = v; return 1;
    case kQzTagSampleLoopEvents: gSoundSettings.sampleLoopEvents = v; return 1;
    case kQzTagSampleEndEvents: gSoundSettings.sampleEndEvents = v; return 1;
    case kQzTagMusicEndEvents: gSoundSettings.musicEndEvents = v; return 1;
    default: return 0;
  }
}

int GetSoundOption(void*, uint32_t tag, uintptr_t address) {
  const bool sampleTag = tag >= 8 && tag <= 10;
  const bool musicTag = (tag >= 15 && tag <= 18) || (tag >= 20 && tag <= 22);
  if (!sampleTag && !musicTag) return 0;
  // No sample or music exists until the sound objects are built: the query names a missing object, whose number
  // becomes the message's argument for the caller's not-found code.
  const auto* query = reinterpret_cast<const qzAttributeQuery*>(address);
  if (query->handle == 0) SetErrorNumber(query->number);
  return 0;
}
