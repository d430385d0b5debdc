// Decoded samples and the internal sample formats shared by samples, streams and the attribute queries.
#pragma once

#include <cstdint>
#include <vector>

// Internal sample formats: 0 mono 8-bit unsigned, 1 stereo 8-bit unsigned, 2 mono 8-bit signed, 3 stereo 8-bit
// signed, 4 mono 16-bit, 5 stereo 16-bit, -1 anything else.
inline constexpr int32_t kSampleFormatNone = -1;

// Layout flags of samples and streams.
inline constexpr uint32_t kSoundBigEndian = 1;
inline constexpr uint32_t kSoundSigned = 2;

// The internal format of a layout: exactly two channels are stereo, anything else mono; 8 or 16 bits.
constexpr int32_t SampleFormatOf(uint32_t channels, uint32_t bits, uint32_t flags) {
  const bool stereo = channels == 2;
  if (bits == 8) return (flags & kSoundSigned) ? (stereo ? 3 : 2) : (stereo ? 1 : 0);
  if (bits == 16) return stereo ? 5 : 4;
  return kSampleFormatNone;
}

// Bytes per frame of an internal format (0 for -1 and unknown values).
constexpr uint32_t SampleFrameBytes(int32_t format) {
  switch (format) {
    case 0:
    case 2: return 1;
    case 1:
    case 3:
    case 4: return 2;
    case 5: return 4;
    default: return 0;
  }
}

// A decoded sample in memory: frames interleaved (left, right) for stereo.
struct qzSampleData {
  std::vector<uint8_t> data;
  uint32_t bits = 0;
  uint32_t frameBytes = 0;
  uint32_t channels = 0;
  uint32_t flags = 0;  // kSoundBigEndian, kSoundSigned
  uint32_t frames = 0;
};

struct qzSoundStream;  // an open sound file (the front end)
struct qzModule;       // a Protracker module's replayer state
