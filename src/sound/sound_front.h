// The sound front end: opens a sound file without knowing its format (the own readers for 8SVX, 16SV and WAVE,
// the platform's service for everything else), decodes whole samples, opens music streams and answers the
// probes and music requests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sound/module_replayer.h"
#include "sound/sound_data.h"
#include "sound/sound_stream.h"

// Closes the stream through its reader and frees it.
void CloseSoundStream(qzSoundStream* stream);
struct SoundStreamCloser {
  void operator()(qzSoundStream* stream) const { CloseSoundStream(stream); }
};
using SoundStreamPtr = std::unique_ptr<qzSoundStream, SoundStreamCloser>;

// Opens a sound file: 0 with the stream, or kErrCannotReadFile, kErrOutOfMemory, or the platform path's codes.
// The path becomes the error text.
int OpenSound(const char* path, SoundStreamPtr& stream);
// Moves the reader (a frame at or beyond the frame count leaves the position) and sets the offset time to
// frame / rate and the start time to 0.
void SeekSoundStream(qzSoundStream& stream, uint32_t frame);
// Reads up to `frames` frames: the frames read.
uint32_t ReadSoundFrames(qzSoundStream& stream, uint8_t* buffer, uint32_t frames, int32_t* atEnd);
// The reader's format name: "IFF 8SVX", "IFF 16SV", "RIFF WAVE" or the platform's type name; null for none.
const char* SoundFormatName(const qzSoundStream& stream);

// Decodes a whole file: 0, or OpenSound's codes, kErrCannotLoadStreamAsSample (no byte layout),
// kErrOnly8Or16BitSounds, kErrOutOfMemory. The data is zero-filled first and holds at most what the file holds.
int LoadSampleData(const char* path, std::unique_ptr<qzSampleData>& sample, uint32_t* dataBytes, uint32_t* rate,
                   int32_t* format);
// Wraps script bytes as a mono 8-bit signed sample (format 2).
int MakeSampleData(std::vector<uint8_t> bytes, std::unique_ptr<qzSampleData>& sample, int32_t* format);

// True when the file opens and has a byte layout (data bytes, frame bytes and bits all non-zero).
bool IsSampleFile(const char* path);
// True when the file is a module or opens as a sound; the name is "Protracker", the reader's name or "Unknown".
bool GetSoundFormatName(const char* path, std::string& name);

// Music kinds.
inline constexpr int32_t kMusicStream = 1;
inline constexpr int32_t kMusicModule = 2;
inline constexpr bool IsStreamMusic(int32_t kind) { return kind == kMusicStream; }
// The music requests 0 to 5 about a stream (kind 1) or a module (kind 2); `name` receives request 2's text.
int64_t GetMusicInfo(int request, int32_t kind, const qzSoundStream* stream, std::string* name = nullptr);
// Opens a music: a stream (kind 1) unless the file carries the module mark at 1080. 0 or an error code.
// Opens a music: a module (kind 2, its replayer state in module, owning the file bytes) when the file carries the
// module mark, else a stream (kind 1). A marked file too short for its patterns gives kErrUnknownMusicFormat.
int OpenMusicSource(const char* path, int32_t* kind, SoundStreamPtr& stream, std::unique_ptr<qzModule>& module);
