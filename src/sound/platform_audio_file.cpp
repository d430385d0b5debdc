// Sound files through the platform's sound file service, and the MPEG probe for the bit-rate attribute.
#include "sound/platform_audio_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "platform/qzos.h"
#include "runtime/files/file_layer.h"
#include "sound/sound_data.h"

namespace {

// Opens sound files through the platform's service and serves them as streams whose packets are
// single frames. Plain paths go straight to the platform; names starting with ":::chunk" or
// "PROGDIR:" are read through LinkedSize and LinkedRead, which use a LinkedFile as their state.
// OpenAudioFileStream then probes the first bytes for an MPEG bit rate and fills in the layout.
// From there s.position is the frame that seeking and reading share, and the LinkedFile has to
// outlive the platform handle that calls back into it.
constexpr std::string_view kChunkPrefix = ":::chunk";
constexpr size_t kProbeBytes = 16384;

// A linked file offered to the platform through callbacks.
struct LinkedFile {
  qzFileHandle* handle = nullptr;
  int64_t size = 0;
  // True only during the first open attempt, so that LinkedRead notes a look for a tag then and
  // not later.
  bool probing = false;
  bool tagProbeSeen = false;
  bool syntheticTag = false;
  ~LinkedFile() { CloseFileHandle(handle); }
};

// The 128-byte ID3v1 block served behind the data on the second try.
const std::array<uint8_t, 128>& SyntheticTag() {
  static const std::array<uint8_t, 128> tag = [] {
    std::array<uint8_t, 128> t{};
    // Field offsets of an ID3v1 tag: title at 3, artist at 33, album at 63, comment at 97 and
    // genre in the last byte. What is not written stays zero.
    std::memcpy(t.data(), "TAG", 3);
    std::memcpy(t.data() + 3, "Song", 4);
    std::memcpy(t.data() + 33, "Athr", 4);
    std::memcpy(t.data() + 63, "Albm", 4);
    std::memcpy(t.data() + 97, "Cmmt", 4);
    t[127] = 255;
    return t;
  }();
  return tag;
}

int64_t LinkedSize(void* user) {
  const auto* f = static_cast<const LinkedFile*>(user);
  // Has to agree with LinkedRead about the end: a file of 1000 bytes reports 1128 while the tag is
  // served.
  return f->size + (f->syntheticTag ? 128 : 0);
}

int64_t LinkedRead(void* user, int64_t position, void* buffer, int64_t count) {
  auto* f = static_cast<LinkedFile*>(user);
  if (position < 0 || count <= 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  if (f->syntheticTag) {
    const int64_t end = std::min(position + count, f->size + 128);
    if (position >= end) return 0;
    if (position >= f->size) {
      // With 1000 bytes of data, a read of 100 at 1100 ends at 1128 and copies 28 bytes from tag
      // offset 100.
      std::memcpy(out, SyntheticTag().data() + (position - f->size), static_cast<size_t>(end - position));
      return end - position;
    }
    // Before the tag: from the file, up to the data's end.
    const int64_t fileEnd = std::min(end, f->size);
    SeekFileHandle(f->handle, position, kQzSeekStart);
    const auto got = static_cast<int64_t>(ReadFileHandle(f->handle, out, static_cast<size_t>(fileEnd - position)));
    return got;
  }
  // An ID3v1 tag would start 128 bytes before the end, so a read at exactly that place shows the
  // platform looking for one. The read itself is answered as usual.
  if (f->probing && position == f->size - 128) f->tagProbeSeen = true;
  const int64_t end = std::min(position + count, f->size);
  if (position >= end) return 0;
  SeekFileHandle(f->handle, position, kQzSeekStart);
  return static_cast<int64_t>(ReadFileHandle(f->handle, out, static_cast<size_t>(end - position)));
}

// The extension of a linked file's own name: the file part between '*' and the next '/', from its last '.'.
std::string LinkedExtension(std::string_view path) {
  const size_t star = path.find('*');
  if (star == std::string_view::npos) return {};
  std::string_view part = path.substr(star + 1);
  // Without a slash the whole rest is kept. "x*song.mp3/1/2" gives "song.mp3" here and ".mp3" in
  // the end.
  part = part.substr(0, part.find('/'));
  const size_t dot = part.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(part.substr(dot));
}

const uint16_t kMpeg1[3][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // layer III
};
const uint16_t kMpeg2[2][16] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},  // layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},       // layers II and III
};

struct ProbeReread {
  const char* path;
};

// Opens the file anew, because the caller has closed its own handle before probing. Fewer than 4
// bytes count as no header.
bool RereadAt(void* user, int64_t offset, uint8_t out[4]) {
  auto* r = static_cast<ProbeReread*>(user);
  qzFileHandle* h = OpenFileHandle(r->path, kQzOpenRead);
  if (!h) return false;
  SeekFileHandle(h, offset, kQzSeekStart);
  const size_t got = ReadFileHandle(h, out, 4);
  CloseFileHandle(h);
  return got == 4;
}

int Fail(qzSoundStream& s, int code) {
  qzosCloseSoundFile(s.platform);
  s.platform = nullptr;
  return code;
}

}  // namespace

MpegProbe ProbeMpeg(const uint8_t* b, size_t n, int64_t fileSize, bool (*reread)(void*, int64_t, uint8_t*),
                    void* user) {
  MpegProbe probe;
  int64_t skip = 0;
  if (n >= 10 && std::memcmp(b, "ID3", 3) == 0 && b[3] != 255 && b[4] != 255 && b[6] < 128 && b[7] < 128 &&
      b[8] < 128 && b[9] < 128) {
    // The size has 7 bits per byte, which is why bytes of 128 and above were refused: 0, 0, 2, 1
    // is 2 * 128 + 1 = 257. The tag's 10-byte header is not counted in it, nor is the 10-byte
    // footer that flag 0x10 announces, so the skip is 267 or 277.
    const int64_t size = static_cast<int64_t>(b[6]) << 21 | static_cast<int64_t>(b[7]) << 14 |
                         static_cast<int64_t>(b[8]) << 7 | b[9];
    skip = size + ((b[5] & 0x10) ? 20 : 10);
  }
  probe.headerOffset = skip;
  uint8_t h4[4];
  bool have = false;
  if (skip + 4 <= static_cast<int64_t>(n)) {
    std::memcpy(h4, b + skip, 4);
    have = true;
  } else if (reread) {
    have = reread(user, skip, h4);
  }
  if (have) {
    const uint32_t h = static_cast<uint32_t>(h4[0]) << 24 | static_cast<uint32_t>(h4[1]) << 16 |
                       static_cast<uint32_t>(h4[2]) << 8 | h4[3];
    const uint32_t version = (h >> 19) & 3, layer = (h >> 17) & 3, index = (h >> 12) & 15;
    // Eleven set bits mark a frame header. Version 3 is MPEG-1 and 2 is MPEG-2. The bytes FF FB 90
    // 00 give version 3, layer value 1 and index 9: row 2 of kMpeg1, 128 kbit/s.
    if ((h & 0xFFE00000u) == 0xFFE00000u && (version == 3 || version == 2) && layer != 0 && index != 0 && index != 15) {
      const int row = 3 - static_cast<int>(layer);  // 0 layer I, 1 layer II, 2 layer III
      probe.bitRate = version == 3 ? kMpeg1[row][index] : kMpeg2[row == 0 ? 0 : 1][index];
    }
  }
  probe.dataSize = fileSize - skip;
  // Testing n first keeps the unsigned n - 33 from wrapping on short input.
  for (size_t i = 0; n >= 33 && i <= n - 33; ++i) {
    if (std::memcmp(b + i, "Xing", 4) == 0 || std::memcmp(b + i, "VBRI", 4) == 0) {
      probe.variable = true;
      break;
    }
  }
  return probe;
}

int OpenAudioFileStream(const char* path, qzSoundStream& s) {
  const std::string_view name = path ? path : "";
  qzosSoundFileInfo info;
  int64_t fileSize = 0;
  std::unique_ptr<LinkedFile> linked;
  if (name.substr(0, kChunkPrefix.size()) != kChunkPrefix && name.substr(0, 8) != "PROGDIR:") {
    if (qzosOpenSoundFile(path, &s.platform, &info) != 0) return kErrUnknownMusicFormat;
  } else {
    // A window of another file (or a name the file layer resolves): through callbacks over the file layer.
    try {
      linked = std::make_unique<LinkedFile>();
    } catch (const std::bad_alloc&) {
      return kErrOutOfMemory;
    }
    linked->handle = OpenFileHandle(path, kQzOpenRead);
    if (!linked->handle) return kErrCannotReadFile;
    linked->size = SeekFileHandle(linked->handle, SeekFileHandle(linked->handle, 0, kQzSeekEnd), kQzSeekStart);
    linked->probing = true;
    const qzosSoundFileIo io{linked.get(), &LinkedSize, &LinkedRead};
    int code = qzosOpenSoundFileIo(&io, &s.platform, &info);
    // The second try is worth making only if the platform looked for a tag and the open failed.
    if (code != 0 && linked->tagProbeSeen) {
      linked->probing = false;
      linked->syntheticTag = true;
      code = qzosOpenSoundFileIo(&io, &s.platform, &info);
      // The tag stays on only if it made the open succeed, since later reads must see the same
      // file as the open did. Otherwise the copy below is made from the plain data.
      linked->syntheticTag = code == 0;
    }
    linked->probing = false;
    if (code != 0) {
      code = qzosOpenSoundFileCopy(&io, LinkedExtension(name).c_str(), &s.platform, &info);
      if (code != 0) return code;
    }
  }
  // The MPEG probe over the file's first bytes, through the file layer.
  {
    qzFileHandle* h = OpenFileHandle(path, kQzOpenRead);
    if (!h) return Fail(s, kErrCannotReadFile);
    fileSize = SeekFileHandle(h, SeekFileHandle(h, 0, kQzSeekEnd), kQzSeekStart);
    std::vector<uint8_t> head;
    try {
      head.resize(kProbeBytes);
    } catch (const std::bad_alloc&) {
      CloseFileHandle(h);
      return Fail(s, kErrOutOfMemory);
    }
    const size_t got = ReadFileHandle(h, head.data(), head.size());
    CloseFileHandle(h);
    if (got > 1024) {
      ProbeReread reread{path};
      const MpegProbe probe = ProbeMpeg(head.data(), got, fileSize, &RereadAt, &reread);
      s.bitRate = probe.bitRate;
      // The first frame's rate says little about a file with a variable rate, so the average
      // replaces it. The guard keeps the divisions from meeting zero.
      if (probe.variable && info.frames > 0 && info.rate > 0) {
        const double seconds = static_cast<double>(info.frames) / info.rate;
        // The factor is 8 / 1024, bytes to units of 1024 bits: 1,280,000 bytes in 80 seconds are
        // 16,000 a second, giving 125. Clamping first keeps the conversion to an integer in range.
        s.bitRate = static_cast<uint32_t>(
            std::clamp(static_cast<double>(probe.dataSize) / seconds * 0.0078125, 0.0, 4294967295.0));
      }
    }
  }
  // A file that reports no frames is no stream.
  if (info.frames <= 0) return Fail(s, kErrGettingAudioFileProperties);
  s.kind = kSoundKindPlatform;
  s.rate = info.rate;
  s.channels = info.channels;
  s.bits = info.bits;
  s.frameBytes = info.frameBytes;
  s.flags = (info.flags & QZOS_SOUND_BIG_ENDIAN ? kSoundBigEndian : 0) |
            (info.flags & QZOS_SOUND_SIGNED ? kSoundSigned : 0);
  s.frames = static_cast<uint32_t>(std::min<int64_t>(info.frames, UINT32_MAX));
  s.packets = s.frames;
  s.packetFrames = 1;
  s.packetBytes = s.frameBytes;
  // Multiplied in 64 bits and then capped: 2,000,000,000 frames of 4 bytes store 4294967295
  // instead of a wrapped size.
  s.dataBytes = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(s.frameBytes) * s.frames, UINT32_MAX));
  s.position = 0;
  s.typeName = info.typeName;
  // The stream takes ownership last, so any earlier return still frees the LinkedFile. Its
  // address, which the callbacks hold, does not change.
  s.linked = linked.release();
  return 0;
}

void SeekAudioFileStream(qzSoundStream& s, uint32_t frame) {
  // The position moves only when the platform's seek succeeded, which keeps the two in step. A
  // frame at or past the end is ignored.
  if (frame < s.frames && qzosSeekSoundFile(s.platform, frame)) s.position = frame;
}

uint32_t ReadAudioFilePackets(qzSoundStream& s, uint8_t* buffer, uint32_t frames, int32_t* atEnd) {
  const uint32_t left = s.frames > s.position ? s.frames - s.position : 0;
  // Set only when more is asked for than is left: with 100 frames left, asking for 100 gives 0 and
  // asking for 101 gives 1.
  if (atEnd) *atEnd = frames > left ? 1 : 0;
  const int64_t got = qzosReadSoundFileRaw(s.platform, buffer, std::min(frames, left));
  // An error and an empty read are treated alike: no frames, and the position stays.
  if (got <= 0) {
    s.lastBytes = 0;
    s.lastPackets = 0;
    return 0;
  }
  const auto n = static_cast<uint32_t>(got);
  s.position += n;
  s.lastPackets = n;
  s.lastBytes = n * s.frameBytes;
  return n;
}

void CloseAudioFileStream(qzSoundStream& s) {
  // Closed before the LinkedFile is destroyed below, as the platform handle may still use its
  // callbacks. For a plain path s.linked is null and nothing is freed.
  qzosCloseSoundFile(s.platform);
  s.platform = nullptr;
  std::unique_ptr<LinkedFile> owned(static_cast<LinkedFile*>(s.linked));
  s.linked = nullptr;
}

// The pointer is valid only while the stream exists and its type name is unchanged.
const char* GetAudioFileTypeName(const qzSoundStream& s) { return s.typeName.c_str(); }
