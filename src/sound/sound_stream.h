// An open sound file as every reader fills it, so that samples, music streams and the attribute queries never
// look at the file format again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct qzFileHandle;
struct qzosSoundFile;

// Reader kinds.
inline constexpr int32_t kSoundKindNone = 0;
inline constexpr int32_t kSoundKind8SVX = 1;
inline constexpr int32_t kSoundKind16SV = 2;
inline constexpr int32_t kSoundKindWave = 3;
inline constexpr int32_t kSoundKindPlatform = 4;

struct qzSoundStream {
  qzFileHandle* file = nullptr;  // the own readers' file
  uint32_t bits = 0;             // 0 for formats without a sample size (compressed audio)
  uint32_t frameBytes = 0;       // 0 for formats with variable frames
  uint32_t channels = 0;
  uint32_t flags = 0;  // kSoundBigEndian, kSoundSigned
  uint32_t rate = 0;
  uint32_t compression = 0;  // the 8SVX compression byte
  uint32_t dataBytes = 0;
  uint32_t frames = 0;
  uint32_t packets = 0;
  uint32_t position = 0;  // the next frame to read
  int64_t dataOffset = 0;
  uint32_t packetBytes = 0;
  uint32_t packetFrames = 0;
  uint32_t lastBytes = 0;
  uint32_t lastPackets = 0;
  int32_t kind = kSoundKindNone;
  int32_t format = -1;         // the internal sample format
  uint32_t bitRate = 0;        // kbit/s found by the platform path, else 0
  std::vector<uint8_t> split;  // stereo IFF: one block of left or right samples; grows, never shrinks
  // Playing position bookkeeping of a music stream, in microseconds on the qzTimeVal scale.
  uint64_t offsetTime = 0;
  uint64_t startTime = 0;
  uint32_t playedMs = 0;
  qzosSoundFile* platform = nullptr;  // kind 4
  std::string typeName;               // kind 4: the platform's type name, read at open
  void* linked = nullptr;             // kind 4 over callbacks: the linked file the platform reads
};
