// The sample list and what the sample commands do with it.
#include "sound/samples.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "platform/qzos.h"
#include "runtime/road/command_glue.h"
#include "sound/audio_engine.h"
#include "sound/sound_front.h"
#include "sound/sound_library.h"

namespace {

// Holds every sample record in one process-wide list, built at first use, and carries out the
// sample commands on it. Loading and creating turn a file or raw bytes into a record at the end of
// the list; the other commands look the record up by id and hand its data pointer to the audio
// engine, where channels are queried and stopped by that pointer. So a record's channels must be
// stopped before the record goes. No-sound mode, kept in the shared sound settings, turns loading,
// creating, playing and freeing into successful no-ops.
std::vector<std::unique_ptr<qzSample>>& Samples() {
  static std::vector<std::unique_ptr<qzSample>> samples;
  return samples;
}

// An id of number 0 with a non-zero handle asks for an automatic id: the record's own address
// becomes the handle, unique while the record lives. Records sit behind unique_ptr, so growth of
// the list never changes that address.
qzObjectId Identity(qzObjectId id, const qzSample* record) {
  if (id.number == 0 && id.handle != 0) return {0, reinterpret_cast<uintptr_t>(record)};
  return {id.number, 0};
}

int AppendSample(qzObjectId id, std::unique_ptr<qzSampleData> data, int32_t pitch, int32_t format,
                 qzObjectId* created) {
  std::unique_ptr<qzSample> record;
  try {
    record = std::make_unique<qzSample>();
    // Making room here, where a failed allocation is still caught, means the push_back below
    // cannot throw after the data has been moved.
    Samples().reserve(Samples().size() + 1);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  record->id = Identity(id, record.get());
  // The size has to be read before the next line moves the data away.
  record->length = static_cast<uint32_t>(data->data.size());
  record->data = std::move(data);
  record->pitch = pitch;
  record->format = format;
  if (created) *created = record->id;
  Samples().push_back(std::move(record));
  return 0;
}

}  // namespace

int32_t MapPanning(int32_t panning) {
  // The special values are tested before the clamp, which would turn all three into 0; a plain 300
  // becomes 255.
  if (panning == kPanLeft) return 0;
  if (panning == kPanRight) return 255;
  if (panning == kPanCenter) return 128;
  return std::clamp(panning, 0, 255);
}

bool SoundDisabled() { return gSoundSettings.noSound != 0; }

bool StartEngineOrMute() {
  if (AudioStarted()) return true;
  if (InitAudio(gSoundSettings.masterVolume) == 0) return true;
  // One failed start mutes the library, so later load, create and play commands succeed silently
  // instead of trying the engine again.
  gSoundSettings.noSound = 1;
  return false;
}

bool SoundAvailable() {
  if (AudioStarted()) return true;
  if (SoundDisabled()) return false;
  return InitAudio(gSoundSettings.masterVolume) == 0;
}

qzSample* FindSample(qzObjectId ref, int* error) {
  for (const auto& s : Samples())
    if (s->id == ref) return s.get();
  if (ref.handle != 0) {
    *error = kErrObjectNotFound;
  } else {
    // The missing number becomes the argument of the error; a handle has no number to show.
    SetErrorNumber(ref.number);
    *error = kErrCouldNotFindSample;
  }
  return nullptr;
}

void RemoveNumberedSample(int32_t number) {
  auto& list = Samples();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if ((*it)->id == qzObjectId{number, 0}) {
      // Channels are stopped while the data they play still exists, and returning right after the
      // erase avoids the invalidated iterator. One match is enough, as loading and creating clear
      // a number before reusing it.
      StopSampleChannels((*it)->data.get());
      list.erase(it);
      return;
    }
  }
}

int LoadSampleObject(qzObjectId id, const char* path, qzObjectId* created) {
  if (SoundDisabled() || !StartEngineOrMute()) return 0;
  // The old sample of this number goes first, so a load that fails afterwards leaves the number
  // without a sample.
  if (id.handle == 0) RemoveNumberedSample(id.number);
  SetErrorText(path);
  PrintStatus("Loading sample %s", path);
  std::unique_ptr<qzSampleData> data;
  uint32_t bytes = 0, rate = 0;
  int32_t format = -1;
  int code = LoadSampleData(path, data, &bytes, &rate, &format);
  if (code == 0)
    code = AppendSample(id, std::move(data), static_cast<int32_t>(std::min<uint32_t>(rate, INT32_MAX)), format,
                        created);
  if (code != 0) {
    PrintStatusFailed();
    return code;
  }
  PrintStatusDone();
  return 0;
}

int CreateSampleObject(qzObjectId id, std::vector<uint8_t> bytes, int32_t pitch, qzObjectId* created) {
  if (SoundDisabled() || !StartEngineOrMute()) return 0;
  if (id.handle == 0) RemoveNumberedSample(id.number);
  if (bytes.empty()) return kErrWrongUsage;
  std::unique_ptr<qzSampleData> data;
  int32_t format = 2;
  if (int code = MakeSampleData(std::move(bytes), data, &format)) return code;
  return AppendSample(id, std::move(data), pitch, format, created);
}

int PlaySampleRequests(std::span<const qzPlayRequest> requests, bool start) {
  if (SoundDisabled()) return 0;
  for (const qzPlayRequest& r : requests) {
    int error = 0;
    qzSample* s = FindSample(r.ref, &error);
    if (!s) return error;
    // The request's values replace the sample's own for this play only; nothing is written back to
    // the record.
    const int32_t volume = r.hasVolume ? std::clamp(r.volume, 0, 64) : s->volume;
    const int32_t panning = r.hasPanning ? MapPanning(r.panning) : s->panning;
    const int32_t pitch = r.hasPitch ? r.pitch : s->pitch;
    if (int code = PlaySampleChannel(s->data.get(), s->id, s->format, s->length, pitch, volume, panning, r.timeLimit,
                                     r.times))
      return code;
  }
  return start ? StartSampleChannels() : 0;
}

int SetSampleParam(qzObjectId ref, SampleParam which, int32_t value) {
  if (!AudioStarted()) return 0;
  int error = 0;
  qzSample* s = FindSample(ref, &error);
  if (!s) return error;
  switch (which) {
    case SampleParam::Pitch: s->pitch = value; return 0;  // only later PlaySample calls see it
    case SampleParam::Volume: s->volume = std::clamp(value, 0, 64); break;
    case SampleParam::Panning: s->panning = MapPanning(value); break;
  }
  if (IsSampleOnChannel(s->data.get())) SetSampleChannelParams(s->data.get(), -1, s->volume, s->panning);
  return 0;
}

int StopSampleObject(qzObjectId ref) {
  if (!AudioStarted()) return 0;
  int error = 0;
  qzSample* s = FindSample(ref, &error);
  if (!s) return error;
  StopSampleChannels(s->data.get());
  return 0;
}

int FreeSampleObject(qzObjectId ref) {
  if (SoundDisabled()) return 0;
  int error = 0;
  qzSample* s = FindSample(ref, &error);
  if (!s) return error;
  StopSampleChannels(s->data.get());
  auto& list = Samples();
  // FindSample took s from this same list, so the search cannot miss and erase never receives
  // end(). Afterwards s dangles.
  list.erase(std::find_if(list.begin(), list.end(), [s](const auto& p) { return p.get() == s; }));
  return 0;
}

int IsSamplePlayingObject(qzObjectId ref, bool* playing) {
  *playing = false;
  if (!AudioStarted()) return 0;
  int error = 0;
  qzSample* s = FindSample(ref, &error);
  if (!s) return error;
  *playing = IsSampleOnChannel(s->data.get());
  return 0;
}

int WaitSampleEndObject(qzVmState* vm, qzObjectId ref) {
  if (!AudioStarted()) return 0;
  int error = 0;
  qzSample* s = FindSample(ref, &error);
  if (!s) return error;
  const qzSampleData* data = s->data.get();
  for (;;) {
    // Events are pumped before the first channel test, so even a sample that is not playing gets
    // one pump.
    if (qzosCheckEvents(vm, nullptr)) return 0;
    if (!IsSampleOnChannel(data)) return 0;
    qzosDelay(nullptr, 10);
  }
}

int32_t FormatConstant(int32_t format) {
  switch (format) {
    case 0:
    case 2: return 0;
    case 1:
    case 3: return 2;
    case 4: return 1;
    case 5: return 3;
    default: return -1;
  }
}

bool SampleAttribute(uint32_t request, qzObjectId ref, int32_t* first, int32_t* second) {
  if (request == 17 && !AudioStarted()) return false;
  int error = 0;
  qzSample* s = FindSample(ref, &error);
  if (!s) {
    // Request 17 alone still answers for a missing sample, with -1 in both values.
    if (request != 17) return false;
    *first = -1;
    *second = -1;
    return true;
  }
  switch (request) {
    case 8: *first = FormatConstant(s->format); return true;
    case 9: {
      const uint32_t frameBytes = SampleFrameBytes(s->format);
      // Whole frames over the current pitch, so SetPitch changes the duration: 88200 bytes of
      // format 5 are 22050 frames, and at pitch 44100 that gives 500 ms. A pitch of 0 or less
      // gives 0.
      const double frames = frameBytes ? static_cast<double>(s->length / frameBytes) : 0.0;
      const double ms = s->pitch > 0 ? std::trunc(frames / s->pitch * 1000.0) : 0.0;
      *first = static_cast<int32_t>(std::clamp(ms, 0.0, 2147483647.0));
      return true;
    }
    case 10: *first = s->pitch; return true;
    case 17: {
      int32_t ms = -1, passes = -1;
      PlayingSampleInfo(s->data.get(), &ms, &passes);
      *first = ms;
      *second = passes;
      return true;
    }
    default: return false;
  }
}

int32_t SampleCount() { return static_cast<int32_t>(Samples().size()); }

void StopAllSamples() {
  if (!AudioStarted()) return;
  StopSampleChannels(nullptr);
  StopAudioGraph();
}

void FreeAllSamples() {
  StopAudioGraph();  // the audio thread has ended before any sample goes
  Samples().clear();
  TeardownAudio();
}
