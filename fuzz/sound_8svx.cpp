// IFF 8SVX files through the system's own reader and the front end: any input gives a result code, never a crash,
// a hang or a huge allocation.
#include "sound_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSoundFile(data, size, "FORM????8SVX");
  return 0;
}
