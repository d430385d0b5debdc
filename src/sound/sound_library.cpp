// The "sound" library: its command and constants tables, its open routine, the option setter and attribute getter
// start-up registers, and the shutdown steps. Handlers read and check the arguments and call the sample engine
// (samples.h), which never sees the VM stack.
#include "sound/sound_library.h"

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "base/number.h"
#include "runtime/reader/linked_files.h"
#include "runtime/road/command_glue.h"
#include "runtime/road/libraries.h"
#include "runtime/road/option_tags.h"
#include "sound/audio_engine.h"
#include "sound/musics.h"
#include "sound/samples.h"
#include "sound/sound_front.h"
#include "sound/sound_links.h"
#include "vm/api.h"

namespace {

// Connects script commands to the sample and music engines. Handlers check their argument count,
// convert stack values to plain C++ values and pass them on, returning either the number of pushed
// results or an error code. Opening the library registers the command and constant tables, then
// the links, then the channels. The option setter, attribute getter and shutdown steps at the end
// work without the VM stack and share gSoundSettings with the sample engine. At shutdown music is
// freed before samples, because the sample step also takes the engine down.
int32_t IntArg(qzVmState* L, int index) { return qzDoubleToInt32(VmCheckNumber(L, index)); }

int32_t VolumeArg(qzVmState* L, int index) {
  return qzDoubleToInt32Clamped(GetNumberOrPercentArg(L, index, 64.0, true, nullptr));
}

// The low 8 bits of the value truncated to an integer. fmod is exact, so a value far beyond the 64-bit range keeps
// its true low bits (zero) without an out-of-range conversion; NaN and the infinities have none and give 0.
uint8_t LowByteOf(double v) {
  if (!std::isfinite(v)) return 0;
  // fmod keeps the sign, and the mask then gives the two's complement byte: 300 becomes 44, and
  // -1.5 is cut to -1 and becomes 255.
  return static_cast<uint8_t>(static_cast<int>(std::fmod(std::trunc(v), 256.0)) & 0xFF);
}

int PushBool(qzVmState* L, bool value) {
  VmPushNumber(L, value ? 1 : 0);
  return 1;
}

// A created object's handle is the one result when the id was Nil.
int PushCreated(qzVmState* L, bool automatic, int code, const qzObjectId& created) {
  // A handler's int is either an error code or the number of results, so a failure goes out before
  // anything is pushed.
  if (code != 0) return code;
  if (automatic && created.handle != 0) {
    PushObjectRef(L, created);
    return 1;
  }
  return 0;
}

int FreeSample(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  return FreeSampleObject(GetObjectRef(L, 1));
}

int LoadSample(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  bool automatic = false;
  const qzObjectId id = GetNewObjectRef(L, 1, &automatic);
  const char* path = CheckFileArg(L, 2, false);
  qzObjectId created;
  return PushCreated(L, automatic, LoadSampleObject(id, path, &created), created);
}

int IsSound(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  return PushBool(L, SoundAvailable());
}

int WaitSampleEnd(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  return WaitSampleEndObject(L, GetObjectRef(L, 1));
}

int IsSamplePlaying(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  bool playing = false;
  if (int code = IsSamplePlayingObject(GetObjectRef(L, 1), &playing)) return code;
  return PushBool(L, playing);
}

int SetVolume(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const qzObjectId ref = GetObjectRef(L, 1);
  return SetSampleParam(ref, SampleParam::Volume, VolumeArg(L, 2));
}

int SetPitch(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const qzObjectId ref = GetObjectRef(L, 1);
  return SetSampleParam(ref, SampleParam::Pitch, IntArg(L, 2));
}

int SetPanning(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const qzObjectId ref = GetObjectRef(L, 1);
  return SetSampleParam(ref, SampleParam::Panning, IntArg(L, 2));
}

int StopSample(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  return StopSampleObject(GetObjectRef(L, 1));
}

int PlaySample(qzVmState* L) {
  CheckArgCount(L, 1, 0);
  // In no-sound mode the arguments are counted but not read, so wrong ones raise no error.
  if (SoundDisabled()) return 0;
  const int argc = VmGetTop(L);
  // Arguments come as reference and option in turn, and the last option may be missing: 3
  // arguments make 2 pairs, the second with the defaults of qzPlayRequest. The limit of four pairs
  // is the size of the array below.
  const int pairs = (argc + 1) / 2;
  if (pairs > 4) return kErrWrongUsage;
  qzPlayRequest requests[4];
  for (int k = 0; k < pairs; ++k) {
    qzPlayRequest& r = requests[k];
    const int opt = 2 * k + 2;
    if (opt <= argc) {
      if (VmType(L, opt) == kVmTagTable) {
        int32_t time = 0;
        bool hasTime = false, hasTimes = false;
        GetFieldInt(L, opt, "time", &time, &hasTime);
        GetFieldInt(L, opt, "volume", &r.volume, &r.hasVolume);
        GetFieldInt(L, opt, "panning", &r.panning, &r.hasPanning);
        GetFieldInt(L, opt, "times", &r.times, &hasTimes);
        GetFieldInt(L, opt, "pitch", &r.pitch, &r.hasPitch);
        if (hasTime && time <= 0) return kErrWrongUsage;
        // An explicit times wins over time: time 500 alone gives one pass limited to 500 ms, while
        // time 500 with times 3 gives three passes without a limit.
        if (hasTime && !hasTimes) {
          r.timeLimit = time;
          r.times = 1;
        }
      } else {
        // A plain option is the number of passes; Nil counts as 0 here, while a missing option
        // keeps the default of 1.
        r.times = VmType(L, opt) == kVmTagNil ? 0 : IntArg(L, opt);
      }
    }
    r.ref = GetObjectRef(L, 2 * k + 1);
    // Each pair is prepared before the next is read, so a failing pair leaves the earlier ones prepared.
    if (int code = PlaySampleRequests(std::span<const qzPlayRequest>(&r, 1), false)) return code;
  }
  // The empty list prepares nothing more; this call starts the channels of all the pairs together.
  return PlaySampleRequests({}, true);
}

int SetMasterVolume(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  (void)VolumeArg(L, 1);  // the output level stays as it is on this platform
  return 0;
}

int IsSample(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  return PushBool(L, IsSampleFile(CheckFileArg(L, 1, false)));
}

int CreateSample(qzVmState* L) {
  CheckArgCount(L, 3, 3);
  bool automatic = false;
  const qzObjectId id = GetNewObjectRef(L, 1, &automatic);
  const double rate = VmCheckNumber(L, 3);
  // A rate that is no 32-bit number (NaN, or beyond the range) cannot be the sample's pitch.
  if (!(rate >= -2147483648.0 && rate < 2147483648.0)) return kErrWrongUsage;
  const int32_t pitch = qzDoubleToInt32Clamped(rate);
  if (VmType(L, 2) != kVmTagTable) {
    SetErrorNumber(2);
    return kErrTableExpectedInArgument;
  }
  // The arguments are checked before this test, so a bad rate or a missing table is an error in
  // no-sound mode too.
  if (SoundDisabled()) return 0;
  std::vector<uint8_t> bytes;
  // Reading starts at index 0 and stops at the first Nil: entries at 0, 1 and 3 give two bytes. An
  // empty table passes on no bytes, which CreateSampleObject refuses as wrong usage.
  for (int i = 0;; ++i) {
    VmRawGetIndex(L, 2, i);
    if (VmType(L, -1) == kVmTagNil) {
      VmSetTop(L, -2);
      break;
    }
    int code = 0;
    const double v = VmGetCallbackNumber(L, -1, &code);
    // The value is popped before its code is looked at, so the stack is level on the error path as
    // well.
    VmSetTop(L, -2);
    if (code != 0) {
      const std::string index = std::to_string(i);
      SetErrorText(index.c_str());
      return kErrNumberExpectedInTable;
    }
    bytes.push_back(LowByteOf(v));
  }
  qzObjectId created;
  return PushCreated(L, automatic, CreateSampleObject(id, std::move(bytes), pitch, &created), created);
}

int GetPatternPosition(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  VmPushNumber(L, CurrentMusicPosition(1));
  return 1;
}

int GetSongPosition(qzVmState* L) {
  CheckArgCount(L, 0, 0);
  VmPushNumber(L, CurrentMusicPosition(2));
  return 1;
}

int PlaySubsong(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  return PlaySubsongObject(IntArg(L, 1));
}

int WaitPatternPosition(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  return WaitMusicPosition(L, 1, IntArg(L, 1));
}

int WaitSongPosition(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  return WaitMusicPosition(L, 2, IntArg(L, 1));
}

int OpenMusic(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  bool automatic = false;
  const qzObjectId id = GetNewObjectRef(L, 1, &automatic);
  const char* path = CheckFileArg(L, 2, false);
  qzObjectId created;
  return PushCreated(L, automatic, OpenMusicObject(id, path, &created), created);
}

int CloseMusic(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  return CloseMusicObject(GetObjectRef(L, 1));
}

int PlayMusic(qzVmState* L) {
  CheckArgCount(L, 1, 2);
  const qzObjectId ref = GetObjectRef(L, 1);
  bool hasTimes = false, hasVolume = false;
  int32_t times = 0, volume = 0;
  // Three cases stay apart: no second argument leaves hasTimes false, Nil sets it with times 0,
  // and a table may give volume, times, both or neither.
  if (VmGetTop(L) >= 2) {
    if (VmType(L, 2) == kVmTagTable) {
      GetFieldInt(L, 2, "volume", &volume, &hasVolume);
      GetFieldInt(L, 2, "times", &times, &hasTimes);
    } else {
      hasTimes = true;
      times = VmType(L, 2) == kVmTagNil ? 0 : IntArg(L, 2);
    }
  }
  return PlayMusicObject(ref, hasTimes, times, hasVolume, volume);
}

// The optional id of StopMusic, PauseMusic and ResumeMusic.
bool OptionalRef(qzVmState* L, qzObjectId* ref) {
  // Without an argument ref is not written, so the returned flag has to travel with it to the
  // engine call.
  if (VmGetTop(L) < 1) return false;
  *ref = GetObjectRef(L, 1);
  return true;
}

int StopMusic(qzVmState* L) {
  CheckArgCount(L, 0, 1);
  qzObjectId ref;
  const bool hasId = OptionalRef(L, &ref);
  return StopOrPauseMusic(hasId, ref, false);
}

int PauseMusic(qzVmState* L) {
  CheckArgCount(L, 0, 1);
  qzObjectId ref;
  const bool hasId = OptionalRef(L, &ref);
  return StopOrPauseMusic(hasId, ref, true);
}

int ResumeMusic(qzVmState* L) {
  CheckArgCount(L, 0, 1);
  qzObjectId ref;
  const bool hasId = OptionalRef(L, &ref);
  return ResumeMusicObject(hasId, ref);
}

int SeekMusic(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const qzObjectId ref = GetObjectRef(L, 1);
  return SeekMusicObject(ref, IntArg(L, 2));
}

int SetMusicVolume(qzVmState* L) {
  CheckArgCount(L, 2, 2);
  const qzObjectId ref = GetObjectRef(L, 1);
  return SetMusicVolumeObject(ref, VolumeArg(L, 2));
}

int IsMusic(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  std::string name;
  const bool music = GetSoundFormatName(CheckFileArg(L, 1, false), name);
  // Two results in this order: the flag, then the name, which is "Unknown" when the file could not
  // be opened as a sound.
  VmPushNumber(L, music ? 1 : 0);
  VmPushString(L, name.c_str());
  return 2;
}

int IsMusicPlaying(qzVmState* L) {
  CheckArgCount(L, 1, 1);
  bool playing = false;
  if (int code = IsMusicPlayingObject(GetObjectRef(L, 1), &playing)) return code;
  return PushBool(L, playing);
}

}  // namespace

// A const at namespace scope is private to its source file by default; extern makes the table
// visible to others. The null entry marks its end, since no count goes with it.
extern const qzCommand gSoundCommands[] = {
#include "sound/sound_commands.inc"
    {nullptr, nullptr}};
extern const qzConstant gSoundConstants[] = {
#include "sound/sound_constants.inc"
    {nullptr, nullptr, 0}};

int OpenSoundLibrary(qzVmState* L) {
  if (int code = RegisterLibraryTables(L, "sound", gSoundCommands, gSoundConstants)) return code;
  InstallSoundLinks();
  return InitChannels();
}

// Shared with the sample engine: noSound is set by the option or by a failed start in
// StartEngineOrMute, and masterVolume is what the sample engine passes to InitAudio when it starts
// the audio.
qzSoundSettings gSoundSettings = {0, 64, 0, 0, 0};

// Returns 1 for a tag it handles and 0 for others. The event tags both store the value and switch
// the matching callback at once, any non-zero value meaning on.
int SetSoundOption(void*, uint32_t tag, uintptr_t value) {
  const auto v = static_cast<uint32_t>(value);
  switch (tag) {
    case kQzTagNoSound: gSoundSettings.noSound = v; return 1;
    case kQzTagMasterVolume: gSoundSettings.masterVolume = v; return 1;
    case kQzTagSampleLoopEvents:
      gSoundSettings.sampleLoopEvents = v;
      SetSoundCallback(SoundCallback::SampleLoop, v != 0);
      return 1;
    case kQzTagSampleEndEvents:
      gSoundSettings.sampleEndEvents = v;
      SetSoundCallback(SoundCallback::SampleEnd, v != 0);
      return 1;
    case kQzTagMusicEndEvents:
      gSoundSettings.musicEndEvents = v;
      SetSoundCallback(SoundCallback::MusicEnd, v != 0);
      return 1;
    default: return 0;
  }
}

int GetSoundOption(void*, uint32_t tag, uintptr_t address) {
  const bool sampleTag = (tag >= 8 && tag <= 10) || tag == 17;
  const bool musicTag = (tag >= 15 && tag <= 16) || tag == 18 || (tag >= 20 && tag <= 22);
  // Other tags leave before address is treated as a query, since for them it need not point to
  // one.
  if (!sampleTag && !musicTag) return 0;
  auto* query = reinterpret_cast<qzAttributeQuery*>(address);
  // The query is both input and output: the id is copied out before the answer overwrites number
  // and handle.
  const qzObjectId ref{query->number, query->handle};
  if (sampleTag) {
    int32_t first = 0, second = 0;
    if (!SampleAttribute(tag, ref, &first, &second)) return 0;
    query->number = first;
    // Widening through the signed type lets a -1 read back as -1 when the handle is taken as
    // signed.
    if (tag == 17) query->handle = static_cast<uintptr_t>(static_cast<intptr_t>(second));
    return 1;
  }
  int32_t first = 0;
  const char* name = nullptr;
  if (!MusicAttribute(tag, ref, &first, &name)) return 0;  // the lookup set the not-found argument
  query->number = first;
  // The handle field carries the text pointer itself, not a copy of the text.
  if (tag == 18) query->handle = reinterpret_cast<uintptr_t>(name);
  return 1;
}

int32_t CountSamples() { return SampleCount(); }

int32_t CountMusic() { return MusicCount(); }

void StopAllSound() {
  StopAllMusic();
  StopAllSamples();
}

void FreeSoundObjects() {
  StopAudioGraph();  // the audio thread has ended before any music goes
  FreeAllMusic();
  FreeAllSamples();
}
