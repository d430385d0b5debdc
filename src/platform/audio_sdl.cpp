// The SDL audio back end: SDL's default output device, asked for stereo float at 48000 Hz; the device's own rate
// is taken. SDL runs the callback on its audio thread; closing the device joins that thread.
#include <SDL.h>

#include "platform/audio_backend.h"

namespace qz {

namespace {

class SdlAudioBackend final : public AudioBackend {
 public:
  ~SdlAudioBackend() override { close(); }
  const char* name() const override { return "sdl"; }

  bool open(int32_t rate, int32_t maxFrames, AudioRender render, int32_t& grantedRate) override {
    close();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    render_ = render;
    SDL_AudioSpec want{};
    SDL_AudioSpec have{};
    want.freq = rate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = static_cast<Uint16>(maxFrames);
    want.callback = &SdlAudioBackend::callback;
    want.userdata = this;
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device_ == 0 || have.freq <= 0) {
      if (device_ != 0) SDL_CloseAudioDevice(device_);
      device_ = 0;
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return false;
    }
    grantedRate = have.freq;
    return true;
  }

  void start() override {
    if (device_ != 0) SDL_PauseAudioDevice(device_, 0);
  }

  void close() override {
    if (device_ == 0) return;
    SDL_CloseAudioDevice(device_);  // waits for the audio thread to end
    device_ = 0;
    render_ = {};
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

 private:
  static void callback(void* user, Uint8* stream, int len) {
    auto* self = static_cast<SdlAudioBackend*>(user);
    const int32_t frames = len / static_cast<int>(2 * sizeof(float));
    self->render_.fill(self->render_.user, reinterpret_cast<float*>(stream), frames);
  }

  SDL_AudioDeviceID device_ = 0;
  AudioRender render_{};
};

}  // namespace

std::unique_ptr<AudioBackend> MakeSdlAudioBackend() { return std::make_unique<SdlAudioBackend>(); }

}  // namespace qz
