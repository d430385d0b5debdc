// Module files: any bytes give a code from InitModule or a bounded amount of sound, never a report or a hang.
// A requested position is applied between renders, and the other output layouts are written too.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sound/module_replayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = std::make_unique<qzModule>();
  if (InitModule(*m, std::vector<uint8_t>(data, data + size), 48000) != 0) return 0;
  // A second of audio in blocks of an odd size.
  int16_t out[2 * 997];
  auto* bytes = reinterpret_cast<uint8_t*>(out);
  for (int block = 0; block < 48; ++block) RenderModule(*m, bytes, bytes + 2, 4, 997, 16, 2);
  // Then many rows quickly: a tick at a time with a few mixed frames after each, so the row effects and the
  // positions they reach meet the mixer without rendering every frame of them.
  RequestModulePosition(*m, size > 951 ? data[951] : 0);
  ApplyPendingModulePosition(*m);
  for (int tick = 0; tick < 1500; ++tick) {
    RunModuleTick(*m);
    RenderModule(*m, bytes, bytes + 2, 4, 16, 16, 2);
  }
  // Two other output layouts: 8-bit stereo pairs, and 16-bit stereo that writes twice the frames.
  RenderModule(*m, bytes, bytes + 1, 2, 64, 8, 2);
  RenderModule(*m, bytes, bytes + 2, 4, 64, 0, 2);
  return 0;
}
