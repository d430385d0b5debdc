// The null audio back end: a machine without a sound device. Opening always fails, so the sound library runs
// in its no-sound mode.
#include "platform/audio_backend.h"

namespace qz {

namespace {

class NullAudioBackend final : public AudioBackend {
 public:
  const char* name() const override { return "null"; }
  bool open(int32_t, int32_t, AudioRender, int32_t&) override { return false; }
  void start() override {}
  void close() override {}
};

}  // namespace

std::unique_ptr<AudioBackend> MakeNullAudioBackend() { return std::make_unique<NullAudioBackend>(); }

}  // namespace qz
