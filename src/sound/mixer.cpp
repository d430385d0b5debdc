// The bus converter, resampler and the gain and pan law.
#include "sound/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sound/sound_data.h"

namespace qzsound {

namespace {

// Converts a bus's source samples to stereo floats at the device rate and supplies the gains and
// the adding step that bring them into the output. A converter pulls source frames through a
// callback, converts them in small chunks and feeds them one by one into a four-frame history that
// the cubic reads. At equal rates it skips the history and converts straight into the output.
// Reset comes before the first render; phase, history and the unread chunk are kept between
// renders, so consecutive blocks join.
constexpr uint64_t kOne = uint64_t{1} << 32;

// The curve passes through x0 at t = 0 and x1 at t = 1; xm1 and x2 just shape the slopes. For 0,
// 0, 1, 1 it gives 0.5 at t = 0.5.
inline float Cubic(float xm1, float x0, float x1, float x2, float t) {
  return x0 + 0.5f * t * (x1 - xm1 + t * (2.0f * xm1 - 5.0f * x0 + 4.0f * x1 - x2 + t * (3.0f * (x0 - x1) + x2 - xm1)));
}

}  // namespace

uint32_t SourceFrameBytes(const SourceFormat& format) {
  return (format.bits == 16 ? 2u : 1u) * (format.channels == 2 ? 2u : 1u);
}

void ToStereoFloat(const SourceFormat& format, const uint8_t* s, int32_t frames, float* out) {
  const bool stereo = format.channels == 2;
  const int32_t samples = stereo ? frames * 2 : frames;
  if (format.bits == 16) {
    const bool big = (format.flags & kSoundBigEndian) != 0;
    for (int32_t i = 0; i < samples; ++i) {
      const uint8_t* p = s + 2 * i;
      const auto v = static_cast<int16_t>(big ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
      const float f = static_cast<float>(v) * (1.0f / 32768.0f);
      if (stereo) {
        out[i] = f;
      } else {
        out[2 * i] = f;
        out[2 * i + 1] = f;
      }
    }
    return;
  }
  const bool isSigned = (format.flags & kSoundSigned) != 0;
  for (int32_t i = 0; i < samples; ++i) {
    const int v = isSigned ? static_cast<int8_t>(s[i]) : static_cast<int>(s[i]) - 128;
    const float f = static_cast<float>(v) * (1.0f / 128.0f);
    if (stereo) {
      out[i] = f;
    } else {
      out[2 * i] = f;
      out[2 * i + 1] = f;
    }
  }
}

void BusConverter::reset(const SourceFormat& format, uint32_t sourceRate, uint32_t deviceRate) {
  *this = BusConverter{};
  format_ = format;
  frameBytes_ = SourceFrameBytes(format);
  // A rate of 0 also selects the identity, which keeps the division below defined.
  identity_ = sourceRate == deviceRate || sourceRate == 0 || deviceRate == 0;
  // 22050 to 44100 gives half of kOne, so each source frame spans two output frames.
  step_ = identity_ ? kOne : (static_cast<uint64_t>(sourceRate) << 32) / deviceRate;
  if (step_ == 0) step_ = 1;
}

bool BusConverter::refill(PullFn pull, void* context) {
  // A new pull waits until the frames handed over are used up, so the source's memory must stay
  // valid until then. A pull that brings nothing without ending is tried again at the next call.
  if (pendingFrames_ == 0 && !sourceEnded_) {
    bool ended = false;
    const uint8_t* data = nullptr;
    const int32_t got = pull(context, kConvertChunk, &data, &ended);
    if (got > 0 && data) {
      pending_ = data;
      pendingFrames_ = got;
    }
    if (ended) sourceEnded_ = true;
  }
  if (pendingFrames_ == 0) return false;
  const int32_t take = std::min(pendingFrames_, kConvertChunk);
  ToStereoFloat(format_, pending_, take, chunk_);
  pending_ += static_cast<size_t>(take) * frameBytes_;
  pendingFrames_ -= take;
  chunkPos_ = 0;
  chunkLen_ = take;
  return true;
}

void BusConverter::renderIdentity(float* out, int32_t frames, PullFn pull, void* context) {
  int32_t done = 0;
  while (done < frames) {
    if (pendingFrames_ == 0) {
      if (sourceEnded_) break;
      bool ended = false;
      const uint8_t* data = nullptr;
      const int32_t got = pull(context, frames - done, &data, &ended);
      // Recorded before the break below, so an empty last pull still drains the bus. A last pull
      // that brings frames has them played first.
      if (ended) sourceEnded_ = true;
      if (got <= 0 || !data) break;
      pending_ = data;
      pendingFrames_ = got;
    }
    const int32_t take = std::min(pendingFrames_, frames - done);
    ToStereoFloat(format_, pending_, take, out + static_cast<size_t>(done) * 2);
    pending_ += static_cast<size_t>(take) * frameBytes_;
    pendingFrames_ -= take;
    done += take;
  }
  if (done < frames) std::memset(out + static_cast<size_t>(done) * 2, 0, sizeof(float) * 2 * (frames - done));
  drained_ = sourceEnded_ && pendingFrames_ == 0;
}

void BusConverter::render(float* out, int32_t frames, PullFn pull, void* context) {
  if (identity_) {
    renderIdentity(out, frames, pull, context);
    return;
  }
  // The history holds frames -1, 0, 1, 2 around the phase (between 0 and 1); a source frame after the end, or one
  // that is not there yet, is silence. Three silent frames fed means frame 0 lies beyond the source.
  auto next = [&](float* dst) {
    if (chunkPos_ == chunkLen_ && !refill(pull, context)) {
      dst[0] = dst[1] = 0.0f;
      // Silence counts toward the end just after the source has ended; a gap in a running source
      // does not.
      if (sourceEnded_) ++zerosFed_;
      return;
    }
    dst[0] = chunk_[2 * chunkPos_];
    dst[1] = chunk_[2 * chunkPos_ + 1];
    ++chunkPos_;
  };
  if (!primed_) {
    hist_[0][0] = hist_[0][1] = 0.0f;
    next(hist_[1]);
    next(hist_[2]);
    next(hist_[3]);
    primed_ = true;
  }
  int32_t i = 0;
  for (; i < frames; ++i) {
    if (zerosFed_ >= 3) break;
    const float t = static_cast<float>(static_cast<double>(frac_) * (1.0 / 4294967296.0));
    out[2 * i] = Cubic(hist_[0][0], hist_[1][0], hist_[2][0], hist_[3][0], t);
    out[2 * i + 1] = Cubic(hist_[0][1], hist_[1][1], hist_[2][1], hist_[3][1], t);
    frac_ += step_;
    // A step above one frame passes several source frames at once: 96000 to 48000 shifts the
    // history twice per output frame.
    while (frac_ >= kOne) {
      frac_ -= kOne;
      std::memmove(hist_[0], hist_[1], sizeof(float) * 6);
      next(hist_[3]);
    }
  }
  if (i < frames) std::memset(out + static_cast<size_t>(i) * 2, 0, sizeof(float) * 2 * (frames - i));
  drained_ = zerosFed_ >= 3;
}

float VolumeGain(int32_t volume) {
  const int32_t v = std::clamp(volume, 0, 64);
  // Volume 8 gives the cube root of 0.125, which is 0.5.
  return static_cast<float>(std::cbrt(static_cast<double>(v) * 0.015625));
}

float PanValue(int32_t panning) {
  const int32_t p = std::clamp(panning, 0, 255);
  // 128 / 255 is about 0.502 and would lower the left side slightly; exactly 0.5 gives both sides
  // the full gain.
  if (p == 128) return 0.5f;
  return static_cast<float>(static_cast<double>(p) / 255.0);
}

// Moving off centre lowers one side and leaves the other full: pan 0.25 gives the left side the
// whole gain and the right side half.
void PanGains(float gain, float pan, float* left, float* right) {
  *left = gain * std::min(1.0f, 2.0f * (1.0f - pan));
  *right = gain * std::min(1.0f, 2.0f * pan);
}

// Adds without clipping, so the output must hold silence or earlier buses beforehand, and sums can
// pass 1.
void MixInto(float* out, const float* bus, int32_t frames, float left, float right) {
  for (int32_t i = 0; i < frames; ++i) {
    out[2 * i] += bus[2 * i] * left;
    out[2 * i + 1] += bus[2 * i + 1] * right;
  }
}

}  // namespace qzsound
