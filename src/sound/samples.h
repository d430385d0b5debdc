// The sample half of the sound library as an engine that never sees the VM stack: the sample list, no-sound mode,
// loading, creating, playing and changing samples, the sample attribute requests and the shutdown steps.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/records.h"
#include "sound/sound_data.h"

struct qzVmState;

struct qzSample {
  qzObjectId id;
  std::unique_ptr<qzSampleData> data;
  int32_t volume = 64;
  int32_t pitch = 0;
  int32_t format = -1;
  uint32_t length = 0;  // bytes
  int32_t panning = 128;
};

// The special coordinates PlaySample and SetPanning take as panning.
inline constexpr int32_t kPanLeft = -90000;
inline constexpr int32_t kPanRight = -80000;
inline constexpr int32_t kPanCenter = -100000;
// LEFT 0, RIGHT 255, CENTER 128, anything else clamped to 0..255.
int32_t MapPanning(int32_t panning);

bool SoundDisabled();  // no-sound mode
// Starts the engine when it has not been started: true when it runs (false: no-sound mode is now set).
bool StartEngineOrMute();
// IsSound: the engine runs, or starts now (no-sound mode is not set by a failure here).
bool SoundAvailable();

// The sample of a reference: null with the error code (kErrCouldNotFindSample with the number as argument, or
// kErrObjectNotFound for a handle) in *error.
qzSample* FindSample(qzObjectId ref, int* error);
// Removes a sample of that number (stopping its channels) when there is one.
void RemoveNumberedSample(int32_t number);

// LoadSample: id {number, 0} or QZ_AUTOMATIC_ID; the new sample's id in *created. 0 or an error code.
int LoadSampleObject(qzObjectId id, const char* path, qzObjectId* created);
// CreateSample from script bytes (low 8 bits of each value) at a pitch.
int CreateSampleObject(qzObjectId id, std::vector<uint8_t> bytes, int32_t pitch, qzObjectId* created);

// One pair of PlaySample.
struct qzPlayRequest {
  qzObjectId ref;
  int32_t times = 1;
  int32_t timeLimit = -1;  // ms, -1 none
  bool hasVolume = false, hasPitch = false, hasPanning = false;
  int32_t volume = 0, pitch = 0, panning = 0;
};
// Prepares one channel per request and, with `start`, starts every prepared channel together: 0 or the first
// error (channels prepared before it stay prepared, and start with the next PlaySample that succeeds).
int PlaySampleRequests(std::span<const qzPlayRequest> requests, bool start);

enum class SampleParam { Volume, Pitch, Panning };
int SetSampleParam(qzObjectId ref, SampleParam which, int32_t value);
int StopSampleObject(qzObjectId ref);
int FreeSampleObject(qzObjectId ref);
int IsSamplePlayingObject(qzObjectId ref, bool* playing);
// Pumps events in steps of 10 ms until no channel plays the sample or the pump asks the script to stop.
int WaitSampleEndObject(qzVmState* vm, qzObjectId ref);

// Attribute requests 8 (format constant), 9 (duration in ms), 10 (pitch) and 17 (position in the pass and
// completed passes). True when answered.
bool SampleAttribute(uint32_t request, qzObjectId ref, int32_t* first, int32_t* second);

int32_t SampleCount();
// Shutdown: stops every sample channel and the output (only when the engine was started).
void StopAllSamples();
// Shutdown: frees every sample, then takes the engine down.
void FreeAllSamples();
// The format constant of an internal format: MONO8 0, MONO16 1, STEREO8 2, STEREO16 3, else -1.
int32_t FormatConstant(int32_t format);
