// The audio output behind qzosOpenAudio: SDL's device (audio_sdl.cpp), a manual device that a test pulls frames
// from (audio_manual.cpp) or the null device, which is no device at all (audio_null.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace qz {

class FakeClock;

// The render entry a back end calls on its audio thread: fills `frames` interleaved stereo float frames.
struct AudioRender {
  void (*fill)(void* user, float* out, int32_t frames) = nullptr;
  void* user = nullptr;
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  virtual const char* name() const = 0;
  // Opens a stereo float device asking for `rate` and blocks of at most `maxFrames`; false when there is none.
  // The granted rate goes to `grantedRate`. The device is silent until start().
  virtual bool open(int32_t rate, int32_t maxFrames, AudioRender render, int32_t& grantedRate) = 0;
  virtual void start() = 0;
  // Stops calling render (joining the audio thread) and closes the device.
  virtual void close() = 0;
};

std::unique_ptr<AudioBackend> MakeSdlAudioBackend();
std::unique_ptr<AudioBackend> MakeNullAudioBackend();

// A device that renders only when a test pulls: the test thread is the audio thread. With a fake clock the clock
// moves on by the duration of every pulled block (after rendering it), so wall-clock rules become exact.
class ManualAudioBackend final : public AudioBackend {
 public:
  explicit ManualAudioBackend(int32_t rate = 48000, FakeClock* clock = nullptr) : rate_(rate), clock_(clock) {}
  const char* name() const override { return "manual"; }
  bool open(int32_t rate, int32_t maxFrames, AudioRender render, int32_t& grantedRate) override;
  void start() override { started_ = true; }
  void close() override;

  // Renders `frames` frames in blocks of at most `block` frames (0: the largest asked for at open); silence
  // while the device is not open and started. Returns the frames, interleaved stereo.
  std::vector<float> pull(int32_t frames, int32_t block = 0);
  // The same into the caller's buffer of 2 x frames floats, allocating nothing (for the render path's checks).
  void pullInto(float* out, int32_t frames, int32_t block = 0);
  bool isOpen() const { return open_; }
  bool isStarted() const { return started_; }
  int32_t rate() const { return rate_; }
  // What open() was asked for.
  int32_t askedRate() const { return askedRate_; }
  int32_t askedFrames() const { return maxFrames_; }
  // Refuses the next open (a device that cannot start).
  void failNextOpen() { failNext_ = true; }

 private:
  int32_t rate_;
  FakeClock* clock_;
  AudioRender render_{};
  bool open_ = false;
  bool started_ = false;
  bool failNext_ = false;
  int32_t askedRate_ = 0;
  int32_t maxFrames_ = 0;
  uint64_t microRemainder_ = 0;  // frames x 1000000 not yet turned into whole microseconds
};

// The open device as the layer keeps it (platform.h's Platform::audioOut).
struct AudioOutputState {
  bool open = false;
  bool started = false;
  int32_t rate = 0;
  void (*render)(void* user, float* out, int32_t frames) = nullptr;
  void* user = nullptr;
  std::FILE* dump = nullptr;  // QZ_DUMP_AUDIO, while the device runs
  uint64_t dumpFrames = 0;
};

// Installs a back end (null: SDL's again) and returns the previous one. Only while no device is open.
std::unique_ptr<AudioBackend> SetAudioBackend(std::unique_ptr<AudioBackend> backend);

}  // namespace qz
