// The sound front end.
#include "sound/sound_front.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "runtime/files/file_layer.h"
#include "sound/audio_engine.h"
#include "sound/iff_riff_reader.h"
#include "sound/platform_audio_file.h"

namespace {

// Opens sound files of unknown format, reads them whole or in runs of frames, and answers
// questions about them. OpenSound looks at the first 12 bytes, tries the matching own reader and
// otherwise hands the path to the platform; the kind stored in the stream then steers every later
// seek, read, name query and close to the right reader. LoadSampleData is built on such a stream,
// while OpenMusicSource and GetSoundFormatName first test for the module mark.
template <class T>
std::unique_ptr<T> MakeOrNull() {
  try {
    return std::make_unique<T>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// True when the four bytes at 1080 are the module mark.
bool HasModuleMark(qzFileHandle* h) {
  uint8_t mark[4];
  SeekFileHandle(h, 1080, kQzSeekStart);
  // A file shorter than 1084 bytes yields fewer than four bytes here and so counts as no module.
  // The handle is left behind the mark, so a caller that reads on must seek first.
  return ReadFileHandle(h, mark, 4) == 4 && std::memcmp(mark, "M.K.", 4) == 0;
}

}  // namespace

void CloseSoundStream(qzSoundStream* stream) {
  if (!stream) return;
  if (stream->kind == kSoundKindPlatform) CloseAudioFileStream(*stream);
  else CloseOwnStream(*stream);
  // A plain unique_ptr frees the struct once its reader has closed; a SoundStreamPtr here would
  // call this function again.
  std::unique_ptr<qzSoundStream> owned(stream);
}

int OpenSound(const char* path, SoundStreamPtr& out) {
  out.reset();
  SetErrorText(path);
  qzFileHandle* h = OpenFileHandle(path, kQzOpenRead);
  if (!h) return kErrCannotReadFile;
  int32_t kind = kSoundKindNone;
  uint8_t head[12] = {};
  const size_t got = ReadFileHandle(h, head, sizeof head);
  CloseFileHandle(h);
  // The outer tag sits at byte 0 and the inner type at byte 8, hence 12 bytes; a shorter file
  // keeps kSoundKindNone and goes to the platform.
  if (got == sizeof head) {
    if (std::memcmp(head, "FORM", 4) == 0 && std::memcmp(head + 8, "8SVX", 4) == 0) kind = kSoundKind8SVX;
    if (std::memcmp(head, "FORM", 4) == 0 && std::memcmp(head + 8, "16SV", 4) == 0) kind = kSoundKind16SV;
    if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) kind = kSoundKindWave;
  }
  SoundStreamPtr stream(MakeOrNull<qzSoundStream>().release());
  if (!stream) return kErrOutOfMemory;
  stream->kind = kind;
  bool accepted = false;
  if (kind == kSoundKind8SVX || kind == kSoundKind16SV) accepted = OpenIffStream(path, *stream, kind);
  if (kind == kSoundKindWave) accepted = OpenWaveStream(path, *stream);
  if (!accepted) {
    // Unknown, or refused by the own reader: the platform decides.
    *stream = qzSoundStream{};
    // The struct was reset just above, so no field the own reader filled in before refusing
    // reaches the platform reader.
    stream->kind = kSoundKindPlatform;
    const int code = OpenAudioFileStream(path, *stream);
    if (code != 0) {
      // The closer picks its path by kind, so clearing it keeps CloseAudioFileStream away from a
      // stream the platform did not open.
      stream->kind = kSoundKindNone;
      stream.reset();
      return code;
    }
  }
  stream->format = SampleFormatOf(stream->channels, stream->bits, stream->flags);
  out = std::move(stream);
  return 0;
}

void SeekSoundStream(qzSoundStream& s, uint32_t frame) {
  if (s.kind == kSoundKindPlatform) SeekAudioFileStream(s, frame);
  else SeekOwnStream(s, frame);
  // Microseconds: frame 22050 at rate 44100 gives 500000. Widening to 64 bits first keeps the
  // product from wrapping, which 32 bits would do from frame 4295 on.
  s.offsetTime = s.rate > 0 ? static_cast<uint64_t>(frame) * 1'000'000u / s.rate : 0;
  s.startTime = 0;
}

uint32_t ReadSoundFrames(qzSoundStream& s, uint8_t* buffer, uint32_t frames, int32_t* atEnd) {
  if (s.kind == kSoundKindPlatform) return ReadAudioFilePackets(s, buffer, frames, atEnd);
  return ReadOwnStream(s, buffer, frames, atEnd);
}

const char* SoundFormatName(const qzSoundStream& s) {
  if (s.kind == kSoundKindPlatform) return GetAudioFileTypeName(s);
  return OwnStreamFormatName(s.kind);
}

int LoadSampleData(const char* path, std::unique_ptr<qzSampleData>& sample, uint32_t* dataBytes, uint32_t* rate,
                   int32_t* format) {
  SoundStreamPtr stream;
  if (const int code = OpenSound(path, stream); code != 0) return code;
  qzSoundStream& s = *stream;
  if (s.dataBytes == 0 || s.frameBytes == 0 || s.bits == 0) return kErrCannotLoadStreamAsSample;
  if (s.format == kSampleFormatNone) return kErrOnly8Or16BitSounds;
  // At most the bytes the file holds behind the data offset (kind 4 reports decoded sizes only).
  uint64_t frames = s.frames;
  if (s.file) {
    // The seek hands back the position it left, so this pair yields the file size and puts the
    // reader back where it was.
    const int64_t here = SeekFileHandle(s.file, 0, kQzSeekEnd);
    const int64_t size = SeekFileHandle(s.file, here, kQzSeekStart);
    const int64_t behind = std::max<int64_t>(size - s.dataOffset, 0);
    const bool stereoIff = s.kind != kSoundKindWave && s.channels == 2;
    // Stereo IFF data is two blocks: the frames are bounded by the left block, which comes first.
    const uint64_t fileFrames = static_cast<uint64_t>(behind) / (stereoIff ? s.frameBytes / 2 : s.frameBytes);
    frames = std::min<uint64_t>(frames, fileFrames);
  }
  std::unique_ptr<qzSampleData> data = MakeOrNull<qzSampleData>();
  if (!data) return kErrOutOfMemory;
  try {
    data->data.assign(static_cast<size_t>(frames) * s.frameBytes, 0);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  SeekSoundStream(s, 0);
  s.position = 0;
  uint32_t done = 0;
  // A read may return less than asked, so the loop goes on until the target or a read of 0.
  // Whatever is not reached keeps the zeros, and the frame count stored below still matches the
  // buffer size.
  while (done < frames) {
    const uint32_t got = ReadSoundFrames(s, data->data.data() + static_cast<size_t>(done) * s.frameBytes,
                                         static_cast<uint32_t>(frames) - done, nullptr);
    if (got == 0) break;
    done += got;
  }
  data->bits = s.bits;
  data->frameBytes = s.frameBytes;
  data->channels = s.channels;
  data->flags = s.flags;
  data->frames = static_cast<uint32_t>(frames);
  // The results are written only now, so an error return leaves the caller's variables as they
  // were.
  if (dataBytes) *dataBytes = static_cast<uint32_t>(data->data.size());
  if (rate) *rate = s.rate;
  if (format) *format = s.format;
  sample = std::move(data);
  return 0;
}

int MakeSampleData(std::vector<uint8_t> bytes, std::unique_ptr<qzSampleData>& sample, int32_t* format) {
  std::unique_ptr<qzSampleData> data = MakeOrNull<qzSampleData>();
  if (!data) return kErrOutOfMemory;
  data->frames = static_cast<uint32_t>(bytes.size());
  data->data = std::move(bytes);
  data->bits = 8;
  data->frameBytes = 1;
  data->channels = 1;
  data->flags = kSoundSigned;
  if (format) *format = 2;
  sample = std::move(data);
  return 0;
}

bool IsSampleFile(const char* path) {
  SoundStreamPtr stream;
  if (OpenSound(path, stream) != 0) return false;
  return stream->dataBytes != 0 && stream->frameBytes != 0 && stream->bits != 0;
}

bool GetSoundFormatName(const char* path, std::string& name) {
  name = "Unknown";
  qzFileHandle* h = OpenFileHandle(path, kQzOpenRead);
  if (!h) return false;
  const bool module = HasModuleMark(h);
  CloseFileHandle(h);
  if (module) {
    name = "Protracker";
    return true;
  }
  SoundStreamPtr stream;
  if (OpenSound(path, stream) != 0) return false;
  // A reader without a name leaves "Unknown" in place, but the file still counts as a sound.
  if (const char* reader = SoundFormatName(*stream)) name = reader;
  return true;
}

int64_t GetMusicInfo(int request, int32_t kind, const qzSoundStream* s, std::string* name) {
  if (kind == kMusicModule) {
    switch (request) {
      case 2:
        if (name) *name = "Protracker";
        return 0;
      // These match what OpenMusicSource sets up: 5 is stereo 16-bit, and 48000 is the rate given
      // to InitModule.
      case 3: return 5;
      case 4: return 48000;
      default: return -1;
    }
  }
  if (kind != kMusicStream || !s) return -1;
  const auto duration = [&]() -> uint32_t {
    if (s->rate == 0) return 0;
    const double ms = std::trunc(static_cast<double>(s->frames) / s->rate * 1000.0);
    return static_cast<uint32_t>(std::clamp(ms, 0.0, 4294967295.0));
  };
  switch (request) {
    case 0: return duration();
    case 1: {
      if (s->startTime == 0) return static_cast<uint32_t>(s->offsetTime / 1000u);
      const uint64_t now = AudioClockMicros();
      const auto ms = static_cast<uint32_t>((now - s->startTime + s->offsetTime) / 1000u);
      const uint32_t d = duration();
      // Wrapping keeps the position inside the current pass: 500 ms of offset plus 2000 ms since
      // the start, in a 2000 ms stream, gives 500.
      return d > 0 ? ms % d : 0;  // a stream shorter than a millisecond stays at 0
    }
    case 2: {
      const char* reader = SoundFormatName(*s);
      if (name) *name = reader ? reader : "";
      return reader ? 0 : -1;
    }
    case 3: return s->format;
    case 4: return s->rate;
    case 5:
      if (s->bitRate != 0) return s->bitRate;
      // Without a stored bit rate it is worked out from the layout: 4 bytes at 44100 are 176400,
      // divided by 1024 gives 172, times 8 gives 1376. The division truncates first, so the result
      // is a multiple of 8.
      if (s->dataBytes != 0 && s->frameBytes != 0 && s->bits != 0)
        return static_cast<int64_t>(static_cast<uint64_t>(s->frameBytes) * s->rate / 1024u * 8u);
      return 0;
    default: return 0;
  }
}

int OpenMusicSource(const char* path, int32_t* kind, SoundStreamPtr& stream, std::unique_ptr<qzModule>& module) {
  SetErrorText(path);
  qzFileHandle* h = OpenFileHandle(path, kQzOpenRead);
  if (!h) return kErrCannotReadFile;
  SeekFileHandle(h, 0, kQzSeekEnd);
  const int64_t size = SeekFileHandle(h, 0, kQzSeekStart);
  if (!HasModuleMark(h)) {
    CloseFileHandle(h);
    if (const int code = OpenSound(path, stream); code != 0) return code;
    if (kind) *kind = kMusicStream;
    return 0;
  }
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
  } catch (const std::bad_alloc&) {
    CloseFileHandle(h);
    return kErrOutOfMemory;
  }
  SeekFileHandle(h, 0, kQzSeekStart);
  const size_t got = ReadFileHandle(h, bytes.data(), bytes.size());
  CloseFileHandle(h);
  if (got < bytes.size()) return kErrCouldNotReadAllCharacters;
  auto state = std::make_unique<qzModule>();
  if (const int code = InitModule(*state, std::move(bytes), 48000); code != kOk) return code;
  // The caller receives the module only once InitModule has accepted it; a refused one is freed
  // with state.
  module = std::move(state);
  if (kind) *kind = kMusicModule;
  return 0;
}
