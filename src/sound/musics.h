// The music half of the sound library as an engine that never sees the VM stack: the music list, the one current
// and the one paused music, opening, playing, pausing, resuming, seeking and closing musics, the module position
// commands, the music attribute requests and the shutdown steps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/records.h"
#include "sound/module_replayer.h"
#include "sound/sound_front.h"

struct qzVmState;

struct qzMusic {
  qzObjectId id;
  int32_t kind = 0;  // kMusicStream or kMusicModule
  SoundStreamPtr stream;
  std::unique_ptr<qzModule> module;
  int32_t volume = 64;
  int32_t passes = 1;
  int32_t times = 0;  // streams: passes to play, 0 without end
  int32_t paused = 0;
  uint32_t resumeFrame = 0;
};

// OpenMusic: id {number, 0} or an automatic id; the new music's id in *created.
int OpenMusicObject(qzObjectId id, const char* path, qzObjectId* created);
int CloseMusicObject(qzObjectId ref);
// PlayMusic with its optional times and volume (the volume is held to 0..64).
int PlayMusicObject(qzObjectId ref, bool hasTimes, int32_t times, bool hasVolume, int32_t volume);
// StopMusic (keep false) and PauseMusic (keep true), of the current music or of the one named.
int StopOrPauseMusic(bool hasId, qzObjectId ref, bool keep);
int ResumeMusicObject(bool hasId, qzObjectId ref);
int SeekMusicObject(qzObjectId ref, int32_t ms);
int SetMusicVolumeObject(qzObjectId ref, int32_t volume);
int IsMusicPlayingObject(qzObjectId ref, bool* playing);
// GetPatternPosition (request 1) and GetSongPosition (request 2): -1 unless the current music is a playing module.
int32_t CurrentMusicPosition(int32_t request);
int PlaySubsongObject(int32_t position);
// WaitPatternPosition (request 1) and WaitSongPosition (request 2): pumps events in steps of 10 ms until the
// position has reached pos or the pump asks the script to stop.
int WaitMusicPosition(qzVmState* vm, int32_t request, int32_t pos);

// Attribute requests 15 (duration), 16 (position), 18 (format name in *name), 20 (bit rate in kbit/s), 21 (rate)
// and 22 (format constant). True when answered.
bool MusicAttribute(uint32_t request, qzObjectId ref, int32_t* first, const char** name);

int32_t MusicCount();
// Shutdown: stops the current music without keeping its position.
void StopAllMusic();
// Shutdown: frees every music (after the output has stopped).
void FreeAllMusic();
