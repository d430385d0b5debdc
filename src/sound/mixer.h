// The mixer's per-bus converter: source PCM (8-bit unsigned or signed, 16-bit of either byte order, mono or
// stereo) to stereo float, resampled from the source rate to the device rate, and the gain and pan law of a bus.
// Everything here runs on the audio thread and allocates nothing.
#pragma once

#include <cstdint>

namespace qzsound {

struct SourceFormat {
  uint32_t bits = 16;     // 8 or 16
  uint32_t channels = 1;  // 2 = stereo, anything else mono
  uint32_t flags = 0;     // kSoundBigEndian, kSoundSigned (8-bit only; 16-bit is always signed)
};

// Bytes per source frame.
uint32_t SourceFrameBytes(const SourceFormat& format);

// n source frames to interleaved stereo float (mono duplicated): s16 / 32768, s8 / 128, (u8 - 128) / 128.
void ToStereoFloat(const SourceFormat& format, const uint8_t* source, int32_t frames, float* out);

// Hands up to `want` source frames in place (*data); *ended is set once no frames will follow. Frames 0 with
// *ended unset means "nothing now": that output stays silent without ending the source.
using PullFn = int32_t (*)(void* context, int32_t want, const uint8_t** data, bool* ended);

inline constexpr int32_t kConvertChunk = 64;

// One bus's converter: the identity at equal rates, else a 4-point cubic (Catmull-Rom) resampler on a 32.32
// fixed-point phase. Output after the source's last frame is silence.
struct BusConverter {
  void reset(const SourceFormat& format, uint32_t sourceRate, uint32_t deviceRate);
  // Renders `frames` stereo frames into `out` (overwriting it).
  void render(float* out, int32_t frames, PullFn pull, void* context);
  // Every frame of the source has been rendered.
  bool drained() const { return drained_; }
  bool identity() const { return identity_; }

 private:
  bool refill(PullFn pull, void* context);
  void renderIdentity(float* out, int32_t frames, PullFn pull, void* context);

  SourceFormat format_{};
  uint32_t frameBytes_ = 2;
  bool identity_ = true;
  uint64_t step_ = 0;  // source frames per output frame, 32.32
  uint64_t frac_ = 0;  // phase between history frames 1 and 2, below 2^32
  float hist_[4][2] = {};
  const uint8_t* pending_ = nullptr;  // source frames handed over but not converted yet
  int32_t pendingFrames_ = 0;
  float chunk_[kConvertChunk * 2] = {};
  int32_t chunkPos_ = 0;
  int32_t chunkLen_ = 0;
  bool primed_ = false;
  bool sourceEnded_ = false;
  int32_t zerosFed_ = 0;
  bool drained_ = false;
};

// The bus gain of a volume: cube root of volume / 64 (volume clamped to 0..64), a linear amplitude.
float VolumeGain(int32_t volume);
// The pan value of a panning 0..255: 128 is exactly 0.5, others panning / 255.
float PanValue(int32_t panning);
// The balance law: left = gain x min(1, 2 (1 - pan)), right = gain x min(1, 2 pan).
void PanGains(float gain, float pan, float* left, float* right);

// out[i] += bus[i] x gain of its side, for `frames` stereo frames.
void MixInto(float* out, const float* bus, int32_t frames, float left, float right);

}  // namespace qzsound
