// The readers the system carries itself: IFF 8SVX, IFF 16SV and RIFF WAVE, over the file layer (so files linked
// into the applet read like any other).
#pragma once

#include <cstdint>

#include "sound/sound_stream.h"

// Opens an 8SVX (kind 1) or 16SV (kind 2) file: true with the stream's layout filled, false (file closed) when the
// file is refused.
bool OpenIffStream(const char* path, qzSoundStream& stream, int32_t kind);
// Opens a RIFF WAVE file of 8- or 16-bit PCM (kind 3).
bool OpenWaveStream(const char* path, qzSoundStream& stream);
// Position = frame when it is below the frame count; otherwise nothing.
void SeekOwnStream(qzSoundStream& stream, uint32_t frame);
// Reads up to `frames` frames at the position, interleaved by frame; *atEnd (optional) tells whether fewer frames
// remained than asked. Returns the frames counted as read.
uint32_t ReadOwnStream(qzSoundStream& stream, uint8_t* buffer, uint32_t frames, int32_t* atEnd);
// Frees the split buffer and closes the file.
void CloseOwnStream(qzSoundStream& stream);
// "IFF 8SVX", "IFF 16SV", "RIFF WAVE", or null for another kind.
const char* OwnStreamFormatName(int32_t kind);
