// Sound files the platform reads (AIFF, AU, FLAC, Ogg, MP3, ...) through the callbacks over memory, and through
// the front end's path: any input gives a result code, never a crash.
#include <algorithm>

#include "platform/qzos.h"
#include "sound_input.h"

namespace {

struct Memory {
  const uint8_t* data;
  size_t size;
};

int64_t Size(void* user) { return static_cast<int64_t>(static_cast<Memory*>(user)->size); }

int64_t Read(void* user, int64_t position, void* buffer, int64_t count) {
  const auto* m = static_cast<Memory*>(user);
  if (position < 0 || static_cast<size_t>(position) >= m->size || count <= 0) return 0;
  const size_t n = std::min(static_cast<size_t>(count), m->size - static_cast<size_t>(position));
  std::memcpy(buffer, m->data + position, n);
  return static_cast<int64_t>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Memory memory{data, size};
  const qzosSoundFileIo io{&memory, &Size, &Read};
  qzosSoundFile* file = nullptr;
  qzosSoundFileInfo info;
  if (qzosOpenSoundFileIo(&io, &file, &info) == 0) {
    std::vector<float> frames(1024 * std::max<uint32_t>(info.channels, 1));
    if (info.channels <= 64) {
      for (int i = 0; i < 4 && qzosReadSoundFileFloat(file, frames.data(), 1024) > 0; ++i) {
      }
    }
    qzosCloseSoundFile(file);
  }
  FuzzSoundFile(data, size, nullptr);
  return 0;
}
