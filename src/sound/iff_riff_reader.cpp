// IFF 8SVX / 16SV and RIFF WAVE readers. Chunk lengths are unsigned; a chunk that would reach past the end of the
// file refuses it, and a rate of 0 refuses an IFF file, so that every later division by the rate is defined.
#include "sound/iff_riff_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "runtime/files/file_layer.h"
#include "sound/sound_data.h"

namespace {

// Walks a file's chunks in order and turns them into one stream layout that later reads work from.
// An opener gathers rate, channel count and sample size as it meets them and returns at the sound
// data, so chunks that describe the sound must come before it. After that the stream's position
// field decides where a read starts. Each read seeks for itself, so the handle's own offset
// between calls does not matter.
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 |
         p[0];
}
uint32_t Le16(const uint8_t* p) { return static_cast<uint32_t>(p[1]) << 8 | p[0]; }

// Ends a failed open: the handle is closed and cleared here, so a caller that gets false has
// nothing left to close.
bool Refuse(qzSoundStream& s) {
  CloseFileHandle(s.file);
  s.file = nullptr;
  return false;
}

// Seeking to the end returns the end's offset, which is the size. The handle is left there, so
// both openers seek before their first read.
int64_t FileSize(qzFileHandle* h) {
  const int64_t here = SeekFileHandle(h, 0, kQzSeekEnd);
  return SeekFileHandle(h, here, kQzSeekStart);
}

int64_t Tell(qzFileHandle* h) {
  const int64_t here = SeekFileHandle(h, 0, kQzSeekCurrent);
  return here;
}

// Skips a chunk's data and its pad byte: false when that would pass the end of the file.
bool SkipChunk(qzFileHandle* h, uint32_t length, int64_t size) {
  // Chunk data is padded to an even length: 5 bytes at offset 100 lead to 106. The sum is 64-bit,
  // so a length near 2^32 cannot wrap and pass the size test.
  const int64_t target = Tell(h) + static_cast<int64_t>(length) + (length & 1u);
  if (target > size) return false;
  SeekFileHandle(h, target, kQzSeekStart);
  return true;
}

// The bytes behind the data offset, as a bound for the declared data length.
uint32_t Available(int64_t size, int64_t offset, uint32_t declared) {
  const int64_t left = std::max<int64_t>(size - offset, 0);
  return static_cast<uint32_t>(std::min<int64_t>(declared, left));
}

}  // namespace

bool OpenIffStream(const char* path, qzSoundStream& s, int32_t kind) {
  s.file = OpenFileHandle(path, kQzOpenRead);
  if (!s.file) return false;
  const int64_t size = FileSize(s.file);
  uint8_t head[40];
  SeekFileHandle(s.file, 0, kQzSeekStart);
  // The 40 bytes are a 12-byte form header, an 8-byte chunk header and the 20-byte voice header,
  // which therefore has to be the first chunk.
  if (ReadFileHandle(s.file, head, sizeof head) != sizeof head) return Refuse(s);
  if (Be32(head + 16) != 20) return Refuse(s);
  const uint32_t rate = static_cast<uint32_t>(head[32]) << 8 | head[33];
  const uint32_t compression = head[35];
  if (compression != 0 || rate == 0) return Refuse(s);
  uint32_t channels = 1;
  for (;;) {
    uint8_t chunk[8];
    const size_t got = ReadFileHandle(s.file, chunk, sizeof chunk);
    // Running out of chunk headers before BODY ends the loop here, so a file without sound data is
    // refused.
    if (got < sizeof chunk) return Refuse(s);
    const uint32_t length = Be32(chunk + 4);
    if (std::memcmp(chunk, "CHAN", 4) == 0) {
      uint8_t value[4];
      if (length < 4 || ReadFileHandle(s.file, value, 4) != 4) return Refuse(s);
      channels = Be32(value) == 6 ? 2 : 1;
      // The chunk's length is what the next header follows.
      if (!SkipChunk(s.file, length - 4, size)) return Refuse(s);
      continue;
    }
    if (std::memcmp(chunk, "BODY", 4) == 0) {
      const bool sixteen = kind == kSoundKind16SV;
      s.kind = kind;
      s.rate = rate;
      s.compression = compression;
      s.bits = sixteen ? 16 : 8;
      s.channels = channels;
      s.flags = sixteen ? (kSoundSigned | kSoundBigEndian) : kSoundSigned;
      s.frameBytes = (sixteen ? 2 : 1) * channels;
      s.dataOffset = Tell(s.file);
      // Mono data is read as one interleaved block, so a length beyond the file is cut to the file; stereo keeps
      // the declared length, which places the right block.
      s.dataBytes = channels == 1 ? Available(size, s.dataOffset, length) : length;
      // For stereo this is the length of one side's block: a 16-bit body of 4000 bytes holds 2000
      // samples, so 1000 frames, and the right side starts 1000 samples in.
      s.frames = sixteen ? (s.dataBytes / 2) / channels : s.dataBytes / channels;
      s.packets = s.frames;
      s.packetBytes = s.frameBytes;
      s.packetFrames = 1;
      s.position = 0;
      return true;
    }
    if (!SkipChunk(s.file, length, size)) return Refuse(s);
  }
}

bool OpenWaveStream(const char* path, qzSoundStream& s) {
  s.file = OpenFileHandle(path, kQzOpenRead);
  if (!s.file) return false;
  const int64_t size = FileSize(s.file);
  SeekFileHandle(s.file, 12, kQzSeekStart);
  uint32_t rate = 0, channels = 1, bits = 8;
  for (;;) {
    uint8_t chunk[8];
    if (ReadFileHandle(s.file, chunk, sizeof chunk) < sizeof chunk) return Refuse(s);
    const uint32_t length = Le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      uint8_t fmt[16];
      if (length != 16 || ReadFileHandle(s.file, fmt, sizeof fmt) != sizeof fmt) return Refuse(s);
      const uint32_t tag = Le16(fmt), bitsPerSample = Le16(fmt + 14);
      if (tag != 1 || (bitsPerSample != 8 && bitsPerSample != 16)) return Refuse(s);
      channels = Le16(fmt + 2) == 2 ? 2 : 1;
      rate = Le32(fmt + 4);
      bits = bitsPerSample;
      continue;
    }
    if (std::memcmp(chunk, "data", 4) == 0) {
      // The rate is still 0 when no format chunk came first, so this also refuses data of unknown
      // layout.
      if (rate == 0) return Refuse(s);
      s.kind = kSoundKindWave;
      s.rate = rate;
      s.bits = bits;
      s.channels = channels;
      s.flags = bits == 16 ? kSoundSigned : 0;
      // At least 1, as bits is 8 or 16 and channels is 1 or 2, so the frame count below can divide
      // by it; 16-bit stereo gives 4.
      s.frameBytes = channels * bits / 8;
      s.dataOffset = Tell(s.file);
      // A length beyond the file (streamed WAVE files write 0xFFFFFFFF) is cut to what the file holds.
      s.dataBytes = Available(size, s.dataOffset, length);
      s.frames = s.dataBytes / s.frameBytes;
      s.packets = s.frames;
      s.packetBytes = s.frameBytes;
      s.packetFrames = 1;
      s.position = 0;
      return true;
    }
    if (!SkipChunk(s.file, length, size)) return Refuse(s);
  }
}

void SeekOwnStream(qzSoundStream& s, uint32_t frame) {
  if (frame < s.frames) s.position = frame;
}

uint32_t ReadOwnStream(qzSoundStream& s, uint8_t* buffer, uint32_t frames, int32_t* atEnd) {
  if (atEnd) *atEnd = 0;
  const uint32_t left = s.frames > s.position ? s.frames - s.position : 0;
  const uint32_t count = std::min(frames, left);
  if (frames > left && atEnd) *atEnd = 1;
  if (!s.file || count == 0) {
    s.lastPackets = 0;
    s.lastBytes = 0;
    return 0;
  }
  // IFF stereo stores the whole left side and then the whole right side, so it is read in two
  // passes and interleaved here; the other layouts already match the output.
  const bool stereoIff = s.kind != kSoundKindWave && s.channels == 2;
  if (stereoIff) {
    const uint32_t sampleBytes = s.bits / 8;
    const size_t need = static_cast<size_t>(count) * sampleBytes;
    // The buffer grows when a read needs more and is kept until the close. If memory runs out,
    // nothing is read and the position stays.
    if (s.split.size() < need) {
      try {
        s.split.assign(need, 0);
      } catch (const std::bad_alloc&) {
        s.split.clear();
        s.split.shrink_to_fit();
        s.lastPackets = 0;
        s.lastBytes = 0;
        return 0;
      }
    }
    for (int side = 0; side < 2; ++side) {
      // The right side's samples follow all the left ones: with 1000 frames, position 10 reads
      // from samples 10 and 1010.
      const int64_t first = side == 0 ? s.position : static_cast<int64_t>(s.frames) + s.position;
      SeekFileHandle(s.file, s.dataOffset + first * sampleBytes, kQzSeekStart);
      const size_t got = ReadFileHandle(s.file, s.split.data(), need) / sampleBytes;
      // A short read copies just the samples that arrived. In 16-bit stereo the right sample lands
      // 2 bytes into each 4-byte frame.
      for (size_t i = 0; i < got; ++i)
        std::memcpy(buffer + i * s.frameBytes + side * sampleBytes, s.split.data() + i * sampleBytes, sampleBytes);
    }
  } else {
    SeekFileHandle(s.file, s.dataOffset + static_cast<int64_t>(s.position) * s.frameBytes, kQzSeekStart);
    ReadFileHandle(s.file, buffer, static_cast<size_t>(count) * s.frameBytes);
  }
  s.position += count;
  s.lastPackets = count;
  s.lastBytes = count * s.frameBytes;
  return count;
}

void CloseOwnStream(qzSoundStream& s) {
  s.split.clear();
  s.split.shrink_to_fit();
  CloseFileHandle(s.file);
  s.file = nullptr;
}

const char* OwnStreamFormatName(int32_t kind) {
  switch (kind) {
    case kSoundKind8SVX: return "IFF 8SVX";
    case kSoundKind16SV: return "IFF 16SV";
    case kSoundKindWave: return "RIFF WAVE";
    default: return nullptr;
  }
}
