// RIFF WAVE files through the system's own reader and the front end: any input gives a result code, never a crash,
// a hang or a huge allocation. Files the own reader refuses go on to the platform decoder, which sound_platform
// covers; here they stop, so that this target stays in the WAVE reader.
#include "sound/iff_riff_reader.h"
#include "sound_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSoundFile(data, size, "RIFF????WAVE", [](const char* path) {
    qzSoundStream probe{};
    const bool ok = OpenWaveStream(path, probe);
    if (ok) CloseOwnStream(probe);
    return ok;
  });
  return 0;
}
