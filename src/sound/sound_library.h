// What the sound library offers the rest of the system beside its commands.
#pragma once

#include <cstdint>

// Sound settings that other parts set through runtime options 3, 4, 13, 14 and 19.
struct qzSoundSettings {
  uint32_t noSound;
  uint32_t masterVolume;
  uint32_t sampleLoopEvents;
  uint32_t sampleEndEvents;
  uint32_t musicEndEvents;
};
extern qzSoundSettings gSoundSettings;

// The option setter (tags 3, 4, 13, 14, 19) and the attribute getter (tags 8-10 about samples, 15-18 and 20-22
// about musics; the address is the query record {int32 number; pointer-sized handle}) that start-up registers.
int SetSoundOption(void* context, uint32_t tag, uintptr_t value);
int GetSoundOption(void* context, uint32_t tag, uintptr_t address);

// The number of samples (the graphics library's count attribute).
int32_t CountSamples();
int32_t CountMusic();
// Shutdown, first: stops the samples and the output, when the engine was started.
void StopAllSound();
// Shutdown, later: frees every sample and takes the engine down; the audio thread has ended when it returns.
void FreeSoundObjects();
