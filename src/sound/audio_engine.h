// The audio engine: eight channels, each one input bus of our mixer, over the platform's audio output. A channel
// plays a sample from memory, a Protracker module or the one music stream. The render path runs on the audio
// thread: it tries the channel mutex once per cycle and renders every bus inside it (a busy mutex makes that
// cycle silent), so the main thread may change or free a channel whenever it holds the mutex. Events (sample
// loop, sample end, music end) go through a lock-free ring to the main thread, which moves them into the audio
// event list (DeliverChannelEvents) from which the dispatcher takes them (PopAudioEvent).
#pragma once

#include <cstdint>

#include "base/records.h"
#include "sound/sound_data.h"

// Channel states.
inline constexpr int32_t kChannelFree = 0;
inline constexpr int32_t kChannelStarting = 1;
inline constexpr int32_t kChannelSample = 2;
inline constexpr int32_t kChannelModule = 3;
inline constexpr int32_t kChannelStream = 4;

inline constexpr int kAudioChannels = 8;

// Audio event types.
inline constexpr int32_t kAudioEventSampleEnd = 5;
inline constexpr int32_t kAudioEventSampleLoop = 6;
inline constexpr int32_t kAudioEventMusicEnd = 7;

// The events a script can ask for (SetSoundCallback).
enum class SoundCallback { SampleLoop, SampleEnd, MusicEnd };

// -- Start and stop (main thread) --
// Clears the channels and the event list and installs the pump's hooks: 0.
int InitChannels();
// Opens and starts the output device and mixes at the rate it grants: 0, or kErrCannotOpenAudioDevice with
// nothing left open (so a later call tries again from the start). The master volume is not applied.
int InitAudio(uint32_t masterVolume);
// True once InitAudio succeeded (until TeardownAudio).
bool AudioStarted();
// The clock of pass start times and music positions: microseconds on the qzTimeVal scale.
uint64_t AudioClockMicros();
// The mixer's rate (the device's), 0 before InitAudio.
int32_t AudioMixRate();
// Stops the output: the audio thread has ended when this returns.
void StopAudioGraph();
// Stops the output if it still runs, clears every channel and frees the pending events.
void TeardownAudio();

// -- Sample channels (main thread) --
// Prepares a free channel (state 1) for the sample: 0, kErrCouldNotAllocateAudioChannel (none free),
// kErrCreatingAudioConverter (pitch of 0 or below, an empty sample or a layout the mixer cannot take).
// timeLimitMs -1 means none; times 0 or below plays without end.
int PlaySampleChannel(const qzSampleData* sample, qzObjectId id, int32_t format, uint32_t length, int32_t pitch,
                      int32_t volume, int32_t panning, int32_t timeLimitMs, int32_t times);
// Every prepared channel starts playing in the same render cycle: 0.
int StartSampleChannels();
// Stops and clears every channel that plays (or is prepared for) the sample; with null every playing sample
// channel. A stopped channel raises no end event.
void StopSampleChannels(const qzSampleData* sample);
// With pitch -1: the volume and panning reach every channel that plays the sample; otherwise nothing.
void SetSampleChannelParams(const qzSampleData* sample, int32_t pitch, int32_t volume, int32_t panning);
// For the first channel that plays the sample: milliseconds since its pass began and the passes completed.
// Outputs stay as they were when no channel plays it.
void PlayingSampleInfo(const qzSampleData* sample, int32_t* ms, int32_t* passes);
bool IsSampleOnChannel(const qzSampleData* sample);

// -- Module channels (main thread) --
// Starts the module on a free channel from its stored position, at the bus pan 0.5 and the volume (0..64):
// 0, kErrCouldNotAllocateAudioChannel (none free) or kErrOutOfMemory.
int PlayModuleChannel(qzModule* module, qzObjectId id, int32_t volume);
// Stops the module's channel (nothing when none plays it). Keep 0 sets the module up to start from the beginning
// next time; keep 1 leaves its state, so that it continues where it stopped.
void StopModuleChannel(qzModule* module, bool keep);
bool FindModuleChannel(const qzModule* module);
// Request 1: the next row to read, request 2: the song position, both -1 when no channel plays the module.
// Request 0: the module continues at song position value (its low 8 bits), row 0, from its next render; 0.
int32_t ModulePosition(qzModule* module, int32_t request, int32_t value);
void SetModuleChannelVolume(const qzModule* module, int32_t volume);

// -- Music stream channel (main thread) --
// Starts the stream at its position on a free channel, at the bus pan 0.5 and the volume (0..64), playing `times`
// passes (0 or below: without end) counted from `passes`: 0, kErrCouldNotAllocateAudioChannel (none free, or a
// stream already plays), kErrCreatingAudioConverter, kErrOutOfMemory or kErrSettingUpThread.
int PlayStreamChannel(qzSoundStream* stream, qzObjectId id, int32_t times, uint32_t passes, int32_t volume);
// Stops the stream's channel (nothing when none plays it). Keep 1 records where it stands: the pass it plays
// (*passes) and the frame it resumes at (*frame), and moves its reader there; keep 0 rewinds it to the start.
void StopMusicStream(qzSoundStream* stream, bool keep, uint32_t* passes, uint32_t* frame);
// Moves a stream that does not play to ms x rate / 1000.
void SeekStreamMs(qzSoundStream* stream, int32_t ms);
bool FindStreamChannel(const qzSoundStream* stream);
void SetStreamChannelVolume(const qzSoundStream* stream, int32_t volume);

// -- Events --
// An event as PopAudioEvent hands it out.
struct qzAudioEventRecord {
  int32_t type = 0;
  qzObjectId id;
  uint32_t time = 0;
  uint32_t passes = 0;
  friend bool operator==(const qzAudioEventRecord&, const qzAudioEventRecord&) = default;
};

void SetSoundCallback(SoundCallback which, bool wanted);
// Moves the events raised on the audio thread into the audio event list.
void DeliverChannelEvents();
// Delivers the events, then frees the channels that have played to their end.
void ReleaseFinishedChannels();
// Appends an event: time = (passes - 1) x length, plus offset for a sample end.
void PostAudioEvent(int32_t type, qzObjectId id, uint32_t length, uint32_t passes, uint32_t offset);
// Takes the oldest event: true, or false when the list is empty.
bool PopAudioEvent(int32_t* type, qzObjectId* id, uint32_t* time, uint32_t* passes);

// -- Test seams --
// The state of a channel (0..7).
int32_t ChannelState(int bus);
// Events dropped because the ring was full since InitChannels.
uint32_t DroppedAudioEvents();
// Blocks until the music decoder has no request and no fill in hand (at once when none runs).
void WaitForMusicDecoder();
// A music decoder thread exists.
bool MusicDecoderActive();
