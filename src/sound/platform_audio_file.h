// The fourth reader kind: sound files the system does not read itself, through the platform's sound file
// service. Plain paths open by path; a file linked into the applet is offered through read callbacks over the
// file layer, then once more with a synthetic ID3v1 tag behind its data, and last as a temporary copy.
#pragma once

#include <cstdint>

#include "sound/sound_stream.h"

// Fills the stream's layout (kind 4): 0, kErrOutOfMemory, kErrCannotReadFile, kErrCannotWriteFile,
// kErrUnknownMusicFormat or kErrGettingAudioFileProperties.
int OpenAudioFileStream(const char* path, qzSoundStream& stream);
void SeekAudioFileStream(qzSoundStream& stream, uint32_t frame);
// Reads whole frames at the position in the stream's layout: the frames read.
uint32_t ReadAudioFilePackets(qzSoundStream& stream, uint8_t* buffer, uint32_t frames, int32_t* atEnd);
void CloseAudioFileStream(qzSoundStream& stream);
// The type name read at open ("AIFF", "MPEG Audio", ..., "Mac Audio File").
const char* GetAudioFileTypeName(const qzSoundStream& stream);

// The MPEG probe over the first bytes of a file (at most 16384) and the file's size: the frame header's bit rate
// in kbit/s (0 when none), whether a Xing or VBRI header shows a variable bit rate, and the data size behind an
// ID3v2 tag. `reread` fetches 4 bytes at an offset when the header lies beyond the bytes given (false: none).
struct MpegProbe {
  uint32_t bitRate = 0;
  bool variable = false;
  int64_t dataSize = 0;
  int64_t headerOffset = 0;
};
MpegProbe ProbeMpeg(const uint8_t* bytes, size_t count, int64_t fileSize,
                    bool (*reread)(void* user, int64_t offset, uint8_t out[4]), void* user);
