// The music list and what the music commands do with it.
#include "sound/musics.h"

#include <algorithm>
#include <new>
#include <vector>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "platform/qzos.h"
#include "runtime/road/command_glue.h"
#include "sound/audio_engine.h"
#include "sound/samples.h"

namespace {

// Looks musics up by id and starts, stops, pauses and seeks them through the channel functions,
// with no more than one music current at a time. The list owns the records, while `current` and
// `paused` are plain pointers into it, so they have to be cleared before a record is destroyed. A
// start runs in a fixed order: StopCurrent ends the old music, PlayMusicChannel starts the new
// one, and MakeCurrent records it once that has succeeded. Commands that find sound disabled
// return 0 without doing anything.
struct MusicState {
  std::vector<std::unique_ptr<qzMusic>> list;
  qzMusic* current = nullptr;
  // The id the music was started under. A pause copies it to pausedId, so that a resume without an
  // id starts the music under the same one.
  qzObjectId currentId;
  qzMusic* paused = nullptr;
  qzObjectId pausedId;
};

MusicState& State() {
  static MusicState state;
  return state;
}

// Writes *error only when nothing is found. A missing number is also recorded with SetErrorNumber,
// a missing handle is not.
qzMusic* FindMusic(qzObjectId ref, int* error) {
  for (const auto& m : State().list)
    if (m->id == ref) return m.get();
  if (ref.handle != 0) {
    *error = kErrObjectNotFound;
  } else {
    SetErrorNumber(ref.number);
    *error = kErrCouldNotFindMusic;
  }
  return nullptr;
}

// Starts a music on a channel: a module from where it stands, a stream from its position with its pass count.
int PlayMusicChannel(qzMusic& m, qzObjectId id) {
  if (m.kind == kMusicModule) return PlayModuleChannel(m.module.get(), id, m.volume);
  if (m.kind == kMusicStream)
    return PlayStreamChannel(m.stream.get(), id, m.times, static_cast<uint32_t>(std::max(m.passes, 1)), m.volume);
  return 0;
}

// Stops a music's channel, keeping its position when keep is set; a stream that stopped playing writes the pass
// it played and its resume frame into the music.
int StopMusicChannel(qzMusic& m, bool keep) {
  DeliverChannelEvents();
  if (m.kind == kMusicModule) StopModuleChannel(m.module.get(), keep);
  if (m.kind == kMusicStream) {
    // Both values start from the music's own, so a stop that writes neither keeps the frame and
    // any pass count of 1 or more. Raising to 1 comes before the cast, where a negative count
    // would turn into a huge unsigned one.
    uint32_t passes = static_cast<uint32_t>(std::max(m.passes, 1));
    uint32_t frame = m.resumeFrame;
    StopMusicStream(m.stream.get(), keep, &passes, &frame);
    // Capped because the field is signed: 3,000,000,000 passes are stored as 2147483647, not as a
    // negative count.
    m.passes = static_cast<int32_t>(std::min<uint32_t>(passes, INT32_MAX));
    m.resumeFrame = frame;
  }
  return 0;
}

// Stops the current music without keeping its position (PlayMusic and ResumeMusic of a music).
int StopCurrent() {
  MusicState& s = State();
  if (!s.current) return 0;
  if (const int code = StopMusicChannel(*s.current, false)) return code;
  s.current->passes = 1;
  s.current->resumeFrame = 0;
  s.current->paused = 0;
  s.current = nullptr;
  s.paused = nullptr;
  return 0;
}

void MakeCurrent(qzMusic& m, qzObjectId id) {
  MusicState& s = State();
  s.current = &m;
  s.currentId = id;
  // Drops only the shortcut to the paused music, whose own paused flag stays set. After pausing A
  // and playing B, a resume without an id gives kErrWrongUsage, but one that names A still passes
  // the paused test.
  s.paused = nullptr;
  m.paused = 0;
}

qzObjectId Identity(qzObjectId id, const qzMusic* record) {
  // An automatic id takes the record's own address as its handle. It stays unique while the music
  // lives, because the record is on the heap and does not move when the list grows. Any other id
  // keeps its number and gets handle 0.
  if (id.number == 0 && id.handle != 0) return {0, reinterpret_cast<uintptr_t>(record)};
  return {id.number, 0};
}

void Unlink(qzMusic* m) {
  MusicState& s = State();
  if (s.current == m) {
    // Has to come before the erase below, which destroys the stream or module being played.
    StopMusicChannel(*m, false);
    s.current = nullptr;
    s.paused = nullptr;
  }
  if (s.paused == m) s.paused = nullptr;
  // Destroys the record, so m must not be used afterwards.
  std::erase_if(s.list, [m](const auto& p) { return p.get() == m; });
}

}  // namespace

int OpenMusicObject(qzObjectId id, const char* path, qzObjectId* created) {
  if (SoundDisabled() || !StartEngineOrMute()) return 0;
  // A number in use is freed before the new file is opened, so if the load then fails, the old
  // music is gone as well. Automatic ids replace nothing.
  if (id.handle == 0) {
    for (const auto& m : State().list) {
      if (m->id == qzObjectId{id.number, 0}) {
        Unlink(m.get());
        // Unlink has erased from the list this loop walks, so its iterators are no longer valid.
        break;
      }
    }
  }
  PrintStatus("Loading music %s", path);
  int32_t kind = 0;
  SoundStreamPtr stream;
  std::unique_ptr<qzModule> module;
  if (const int code = OpenMusicSource(path, &kind, stream, module); code != 0) {
    PrintStatusFailed();
    return code;
  }
  std::unique_ptr<qzMusic> record;
  try {
    record = std::make_unique<qzMusic>();
    // Makes room now, while a failure can still be reported cleanly; the push_back below then
    // needs no memory after the id has been handed out.
    State().list.reserve(State().list.size() + 1);
  } catch (const std::bad_alloc&) {
    PrintStatusFailed();
    return kErrOutOfMemory;
  }
  record->id = Identity(id, record.get());
  record->kind = kind;
  record->stream = std::move(stream);
  record->module = std::move(module);
  if (created) *created = record->id;
  State().list.push_back(std::move(record));
  PrintStatusDone();
  return 0;
}

int CloseMusicObject(qzObjectId ref) {
  if (SoundDisabled()) return 0;
  int error = 0;
  qzMusic* m = FindMusic(ref, &error);
  if (!m) return error;
  Unlink(m);
  return 0;
}

int PlayMusicObject(qzObjectId ref, bool hasTimes, int32_t times, bool hasVolume, int32_t volume) {
  if (SoundDisabled()) return 0;
  int error = 0;
  qzMusic* m = FindMusic(ref, &error);
  if (!m) return error;
  // Times and volume stay with the music: a later play that omits them uses the last values given.
  if (hasTimes) m->times = times;
  // Held like SetMusicVolume's: a negative volume would invert the phase, one above 64 would clip.
  if (hasVolume) m->volume = std::clamp(volume, 0, 64);
  if (const int code = StopCurrent()) return code;
  if (const int code = PlayMusicChannel(*m, ref)) return code;
  MakeCurrent(*m, ref);
  return 0;
}

int StopOrPauseMusic(bool hasId, qzObjectId ref, bool keep) {
  if (SoundDisabled()) return 0;
  MusicState& s = State();
  qzMusic* m = nullptr;
  if (hasId) {
    int error = 0;
    m = FindMusic(ref, &error);
    if (!m) return error;
    // A paused music is not current, so naming one here gives the not-playing error too.
    if (m != s.current) {
      if (ref.handle != 0) return kErrMusicNotPlaying;
      SetErrorNumber(ref.number);
      return kErrMusicIdNotPlaying;
    }
  } else {
    m = s.current;
    if (!m) return kErrWrongUsage;
  }
  if (const int code = StopMusicChannel(*m, keep)) return code;
  if (keep) {
    s.paused = m;
    s.pausedId = s.currentId;
    s.current = nullptr;
    m->paused = 1;
  } else {
    // A full stop forgets the pass and frame a pause would keep, so the next play counts from pass
    // 1.
    m->passes = 1;
    m->resumeFrame = 0;
    m->paused = 0;
    s.current = nullptr;
    s.paused = nullptr;
  }
  return 0;
}

int ResumeMusicObject(bool hasId, qzObjectId ref) {
  if (SoundDisabled()) return 0;
  MusicState& s = State();
  qzMusic* m = nullptr;
  qzObjectId id = ref;
  if (hasId) {
    int error = 0;
    m = FindMusic(ref, &error);
    if (!m) return error;
  } else {
    m = s.paused;
    id = s.pausedId;
    if (!m) return kErrWrongUsage;
  }
  // Tested before StopCurrent, so a refused resume leaves the current music playing.
  if (!m->paused) return kErrMusicNotPaused;
  if (const int code = StopCurrent()) return code;
  if (const int code = PlayMusicChannel(*m, id)) return code;
  MakeCurrent(*m, id);
  return 0;
}

int SeekMusicObject(qzObjectId ref, int32_t ms) {
  if (SoundDisabled()) return 0;
  int error = 0;
  qzMusic* m = FindMusic(ref, &error);
  if (!m) return error;
  if (m->kind == kMusicModule) return kErrMusicFormatUnsupported;
  const int64_t duration = GetMusicInfo(0, m->kind, m->stream.get());
  // Valid positions are 0 to duration - 1: with 5000 ms, 4999 is accepted and 5000 refused. A
  // duration of 0 refuses all positions.
  if (ms < 0 || ms > duration - 1) return kErrSeekPositionOutOfRange;
  MusicState& s = State();
  const bool playing = m == s.current;
  if (playing) {
    // Paused as PauseMusic does, moved, and started again as ResumeMusic does, under the id given here.
    if (const int code = StopOrPauseMusic(false, {}, true)) return code;
  }
  SeekStreamMs(m->stream.get(), ms);
  // A music that was not playing is only moved; a paused one stays paused.
  if (!playing) return 0;
  if (const int code = PlayMusicChannel(*m, ref)) return code;
  MakeCurrent(*m, ref);
  return 0;
}

int SetMusicVolumeObject(qzObjectId ref, int32_t volume) {
  if (SoundDisabled()) return 0;
  int error = 0;
  qzMusic* m = FindMusic(ref, &error);
  if (!m) return error;
  // Stored in the music as well as sent to the channel, so that its next start uses it.
  m->volume = std::clamp(volume, 0, 64);
  if (m->kind == kMusicModule) SetModuleChannelVolume(m->module.get(), m->volume);
  if (m->kind == kMusicStream) SetStreamChannelVolume(m->stream.get(), m->volume);
  return 0;
}

int IsMusicPlayingObject(qzObjectId ref, bool* playing) {
  int error = 0;
  qzMusic* m = FindMusic(ref, &error);
  if (!m) return error;
  *playing = m == State().current;
  return 0;
}

int32_t CurrentMusicPosition(int32_t request) {
  qzMusic* m = State().current;
  if (!m || m->kind != kMusicModule) return -1;
  return ModulePosition(m->module.get(), request, 0);
}

int PlaySubsongObject(int32_t position) {
  qzMusic* m = State().current;
  if (!m) return kErrWrongUsage;
  if (m->kind == kMusicModule) ModulePosition(m->module.get(), 0, position);
  return 0;
}

int WaitMusicPosition(qzVmState* vm, int32_t request, int32_t pos) {
  if (!State().current) return 0;
  for (;;) {
    // Events are pumped before the position is tested, so even a position already reached gets one
    // pump.
    if (qzosCheckEvents(vm, nullptr)) return 0;
    if (pos <= CurrentMusicPosition(request)) return 0;
    qzosDelay(nullptr, 10);
  }
}

// An unknown music or request gives false and leaves the outputs untouched; the error code from
// the lookup is dropped.
bool MusicAttribute(uint32_t request, qzObjectId ref, int32_t* first, const char** name) {
  int error = 0;
  qzMusic* m = FindMusic(ref, &error);
  if (!m) return false;
  const qzSoundStream* stream = m->stream.get();
  switch (request) {
    case 15: *first = static_cast<int32_t>(GetMusicInfo(0, m->kind, stream)); return true;
    case 16: *first = static_cast<int32_t>(GetMusicInfo(1, m->kind, stream)); return true;
    case 18: {
      static std::string formatName;  // the answer lives until the next request
      formatName.clear();
      GetMusicInfo(2, m->kind, stream, &formatName);
      *first = 0;
      *name = formatName.c_str();
      return true;
    }
    case 20: *first = static_cast<int32_t>(GetMusicInfo(5, m->kind, stream)); return true;
    case 21: *first = static_cast<int32_t>(GetMusicInfo(4, m->kind, stream)); return true;
    case 22: *first = FormatConstant(static_cast<int32_t>(GetMusicInfo(3, m->kind, stream))); return true;
    default: return false;
  }
}

int32_t MusicCount() { return static_cast<int32_t>(State().list.size()); }

void StopAllMusic() {
  MusicState& s = State();
  if (!AudioStarted() || !s.current) return;
  if (StopMusicChannel(*s.current, false) == 0) {
    s.current = nullptr;
    s.paused = nullptr;
  }
}

void FreeAllMusic() {
  MusicState& s = State();
  // A stream's decoder reads its file whether or not the output still runs: it ends before the stream goes.
  for (const auto& m : s.list)
    if (m->kind == kMusicStream) StopMusicStream(m->stream.get(), false, nullptr, nullptr);
  // The pointers go first, since clearing the list destroys the records they point to.
  s.current = s.paused = nullptr;
  s.list.clear();
}
