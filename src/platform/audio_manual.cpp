// The manual audio back end: the test thread pulls blocks and, with a fake clock, time moves by what was pulled.
#include <algorithm>

#include "platform/audio_backend.h"
#include "platform/platform.h"

namespace qz {

bool ManualAudioBackend::open(int32_t rate, int32_t maxFrames, AudioRender render, int32_t& grantedRate) {
  // Noted before the refusal below, so askedRate() and askedFrames() also tell of an open that
  // failed.
  askedRate_ = rate;
  maxFrames_ = maxFrames;
  if (failNext_) {
    failNext_ = false;
    return false;
  }
  render_ = render;
  open_ = true;
  started_ = false;
  // The device grants the rate it was constructed with, whatever was asked.
  grantedRate = rate_;
  return true;
}

void ManualAudioBackend::close() {
  open_ = false;
  started_ = false;
  render_ = {};
}

std::vector<float> ManualAudioBackend::pull(int32_t frames, int32_t block) {
  std::vector<float> out(static_cast<size_t>(std::max(frames, 0)) * 2, 0.0f);
  pullInto(out.data(), frames, block);
  return out;
}

void ManualAudioBackend::pullInto(float* out, int32_t frames, int32_t block) {
  if (block <= 0) block = maxFrames_ > 0 ? maxFrames_ : 1024;
  for (int32_t done = 0; done < frames;) {
    // The last block may be short: 1000 frames in blocks of 480 are rendered as 480, 480 and 40.
    const int32_t n = std::min(block, frames - done);
    float* at = out + static_cast<size_t>(done) * 2;
    if (open_ && started_ && render_.fill) render_.fill(render_.user, at, n);
    else std::fill(at, at + static_cast<size_t>(n) * 2, 0.0f);
    done += n;
    if (clock_ && rate_ > 0) {
      // Carrying the remainder keeps the clock from drifting. At 48000 Hz, blocks of 256 frames
      // advance it by 5333, 5333 and 5334 us, exactly 16000 in all.
      microRemainder_ += static_cast<uint64_t>(n) * 1'000'000u;
      clock_->advance(microRemainder_ / static_cast<uint64_t>(rate_));
      microRemainder_ %= static_cast<uint64_t>(rate_);
    }
  }
}

}  // namespace qz
