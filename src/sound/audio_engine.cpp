// The audio engine: channels, the render cycle on the audio thread and the events it raises.
#include "sound/audio_engine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include "base/error_codes.h"
#include "platform/qzos.h"
#include "sound/mixer.h"
#include "sound/module_replayer.h"
#include "sound/music_stream.h"
#include "sound/sound_front.h"

namespace {

// The largest block the render cycle works on; a longer request from the device is served as several cycles.
constexpr int32_t kBlockFrames = 1024;
constexpr int32_t kModuleRate = 48000;
// The most frames one input request of a module bus is served with. A converter never asks for more than the
// block it renders (the identity) or its own chunk (the resampler), so a block's worth is all a module needs.
constexpr int32_t kModuleBufferFrames = std::max(kBlockFrames, qzsound::kConvertChunk);

struct qzAudioChannel {
  std::atomic<const qzSampleData*> sample{nullptr};
  qzModule* module = nullptr;
  qzSoundStream* stream = nullptr;
  qzsound::BusConverter converter;
  std::atomic<int32_t> state{kChannelFree};
  qzObjectId id;
  bool passStarted = false;
  bool firstPassEvent = false;  // the loop event of pass 1 is raised by the first render cycle
  bool atEnd = false;
  std::atomic<bool> done{false};
  uint32_t passLength = 0;
  uint32_t position = 0;
  std::atomic<uint32_t> passesDone{0};
  uint32_t passesWanted = 0;
  uint32_t passesAtStart = 0;  // streams: the pass the stream started in
  uint32_t endFrame = 0;
  uint32_t lastPassLength = 0;
  std::atomic<uint64_t> passStartTime{0};  // microseconds on the qzTimeVal scale
  bool fits = false;
  // The sample as the render path reads it.
  const uint8_t* bytes = nullptr;
  uint32_t frames = 0;
  uint32_t frameBytes = 0;
  float gainLeft = 1.0f;
  float gainRight = 1.0f;
  std::vector<int16_t> moduleBuffer;  // interleaved stereo frames the replayer renders into

  void clear() {
    sample.store(nullptr, std::memory_order_relaxed);
    module = nullptr;
    stream = nullptr;
    converter = {};
    id = {};
    passStarted = firstPassEvent = atEnd = false;
    done.store(false, std::memory_order_relaxed);
    passLength = position = passesWanted = passesAtStart = endFrame = lastPassLength = 0;
    passesDone.store(0, std::memory_order_relaxed);
    passStartTime.store(0, std::memory_order_relaxed);
    fits = false;
    bytes = nullptr;
    frames = frameBytes = 0;
    gainLeft = gainRight = 1.0f;
    std::vector<int16_t>().swap(moduleBuffer);
    state.store(kChannelFree, std::memory_order_release);
  }
};

// An event as the audio thread raises it.
struct RawAudioEvent {
  int32_t type = 0;
  qzObjectId id;
  uint32_t length = 0;
  uint32_t passes = 0;
  uint32_t offset = 0;
};

// Single producer (the audio thread, under the channel mutex), single consumer (the main thread).
class EventRing {
 public:
  bool push(const RawAudioEvent& e) {
    const uint32_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) == kSize) return false;
    slots_[head % kSize] = e;
    head_.store(head + 1, std::memory_order_release);
    return true;
  }
  bool pop(RawAudioEvent& e) {
    const uint32_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return false;
    e = slots_[tail % kSize];
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

 private:
  static constexpr uint32_t kSize = 256;
  std::array<RawAudioEvent, kSize> slots_{};
  std::atomic<uint32_t> head_{0};
  std::atomic<uint32_t> tail_{0};
};

struct AudioEngine {
  std::array<qzAudioChannel, kAudioChannels> channels;
  std::recursive_mutex channelMutex;
  std::atomic<bool> wanted[3] = {};
  bool started = false;
  bool running = false;
  int32_t rate = 0;
  EventRing ring;
  std::atomic<uint32_t> dropped{0};
  std::atomic<bool> wakePending{false};
  std::mutex listMutex;
  std::deque<qzAudioEventRecord> list;
  float bus[kBlockFrames * 2] = {};  // audio thread only
  qzMusicStreamBuffer music;         // the one playing music stream's double buffer
};

AudioEngine& Engine() {
  static AudioEngine engine;
  return engine;
}

// Audio thread.
bool Raise(AudioEngine& e, int32_t type, const qzAudioChannel& ch) {
  RawAudioEvent ev{type, ch.id, ch.passLength, ch.passesDone.load(std::memory_order_relaxed), ch.lastPassLength};
  if (!e.ring.push(ev)) {
    e.dropped.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  return true;
}

struct PullContext {
  AudioEngine* engine;
  qzAudioChannel* channel;
  bool raised;
};

// The input of a sample bus: hands the sample's bytes in place, wrapping into the next pass.
int32_t SampleInput(void* context, int32_t want, const uint8_t** data, bool* ended) {
  auto* pc = static_cast<PullContext*>(context);
  qzAudioChannel& ch = *pc->channel;
  *data = nullptr;
  if (ch.atEnd) {
    *ended = true;
    return 0;
  }
  const bool last = ch.passesDone.load(std::memory_order_relaxed) == ch.passesWanted;
  const uint32_t limit = last ? ch.endFrame : ch.frames;
  const uint32_t available = limit > ch.position ? limit - ch.position : 0;
  const auto n = static_cast<uint32_t>(std::min<int64_t>(want, available));
  if (n > 0) *data = ch.bytes + static_cast<size_t>(ch.position) * ch.frameBytes;
  ch.position += n;
  if (ch.position >= ch.frames && !last) {
    ch.position = 0;
    ch.passesDone.fetch_add(1, std::memory_order_relaxed);
    ch.passStarted = true;
    if (pc->engine->wanted[0].load(std::memory_order_relaxed))
      pc->raised |= Raise(*pc->engine, kAudioEventSampleLoop, ch);
  } else if (last && ch.position >= ch.endFrame) {
    ch.atEnd = true;
  }
  *ended = ch.atEnd;
  return static_cast<int32_t>(n);
}

// The input of a module bus: the replayer renders the frames asked for, so a pause loses nothing.
int32_t ModuleInput(void* context, int32_t want, const uint8_t** data, bool* ended) {
  qzAudioChannel& ch = *static_cast<PullContext*>(context)->channel;
  const int32_t n = std::min(want, kModuleBufferFrames);
  *ended = false;
  ApplyPendingModulePosition(*ch.module);
  auto* p = reinterpret_cast<uint8_t*>(ch.moduleBuffer.data());
  RenderModule(*ch.module, p, p + 2, 4, n, 16, 2);
  *data = p;
  return n;
}

// The input of the stream bus: the halves of the double buffer, as the decoder fills them.
int32_t StreamInput(void* context, int32_t want, const uint8_t** data, bool* ended) {
  auto* pc = static_cast<PullContext*>(context);
  qzAudioChannel& ch = *pc->channel;
  if (ch.atEnd) {
    *data = nullptr;
    *ended = true;
    return 0;
  }
  const int32_t n = MusicStreamPull(pc->engine->music, want, data, ended);
  if (*ended) ch.atEnd = true;
  return n;
}

qzsound::PullFn InputOf(int32_t state) {
  switch (state) {
    case kChannelModule: return &ModuleInput;
    case kChannelStream: return &StreamInput;
    default: return &SampleInput;
  }
}

void RenderCycle(AudioEngine& e, float* out, int32_t frames) {
  std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
  std::unique_lock lock(e.channelMutex, std::try_to_lock);
  if (!lock.owns_lock()) return;  // the main thread changes channels: this cycle is silent
  const uint64_t now = AudioClockMicros();
  bool raised = false;
  // Before the render: passes that began.
  for (qzAudioChannel& ch : e.channels) {
    if (ch.done.load(std::memory_order_relaxed)) continue;
    if (ch.state.load(std::memory_order_acquire) == kChannelSample && ch.passStarted) {
      ch.passStartTime.store(now, std::memory_order_relaxed);
      ch.passStarted = false;
      if (ch.firstPassEvent && e.wanted[0].load(std::memory_order_relaxed))
        raised |= Raise(e, kAudioEventSampleLoop, ch);
      ch.firstPassEvent = false;
    }
  }
  // The buses.
  for (qzAudioChannel& ch : e.channels) {
    if (ch.done.load(std::memory_order_relaxed)) continue;
    const int32_t state = ch.state.load(std::memory_order_acquire);
    if (state != kChannelSample && state != kChannelModule && state != kChannelStream) continue;
    PullContext pc{&e, &ch, false};
    ch.converter.render(e.bus, frames, InputOf(state), &pc);
    if (state == kChannelStream) MusicStreamRetry(e.music);
    raised |= pc.raised;
    qzsound::MixInto(out, e.bus, frames, ch.gainLeft, ch.gainRight);
  }
  // After the render: channels that reached their end.
  for (qzAudioChannel& ch : e.channels) {
    if (ch.done.load(std::memory_order_relaxed)) continue;
    const int32_t state = ch.state.load(std::memory_order_acquire);
    if (state != kChannelSample && state != kChannelStream) continue;
    if (ch.atEnd && ch.converter.drained()) {
      if (state == kChannelSample && e.wanted[1].load(std::memory_order_relaxed))
        raised |= Raise(e, kAudioEventSampleEnd, ch);
      if (state == kChannelStream && e.wanted[2].load(std::memory_order_relaxed))
        raised |= Raise(e, kAudioEventMusicEnd, ch);
      ch.done.store(true, std::memory_order_release);
    }
  }
  lock.unlock();
  for (int32_t i = 0; i < frames * 2; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
  if (raised && !e.wakePending.exchange(true)) qzosWakeMainLoop();
}

void AudioRender(void* user, float* out, int32_t frames) {
  auto& e = *static_cast<AudioEngine*>(user);
  for (int32_t done = 0; done < frames;) {
    const int32_t n = std::min(kBlockFrames, frames - done);
    RenderCycle(e, out + static_cast<size_t>(done) * 2, n);
    done += n;
  }
}

void SetGains(qzAudioChannel& ch, int32_t volume, int32_t panning) {
  qzsound::PanGains(qzsound::VolumeGain(volume), qzsound::PanValue(panning), &ch.gainLeft, &ch.gainRight);
}

// The first free channel, or null.
qzAudioChannel* FreeChannel(AudioEngine& e) {
  for (qzAudioChannel& ch : e.channels)
    if (ch.state.load(std::memory_order_acquire) == kChannelFree) return &ch;
  return nullptr;
}

// Every channel free, no event pending or listed, no decoder running.
void ClearChannelsAndEvents(AudioEngine& e) {
  FreeMusicStream(e.music);  // joins the decoder, which may wait for the channel mutex
  {
    std::lock_guard lock(e.channelMutex);
    for (qzAudioChannel& ch : e.channels) ch.clear();
  }
  RawAudioEvent ev;
  while (e.ring.pop(ev)) {
  }
  {
    std::lock_guard lock(e.listMutex);
    e.list.clear();
  }
}

}  // namespace

int InitChannels() {
  AudioEngine& e = Engine();
  ClearChannelsAndEvents(e);
  e.dropped.store(0);
  e.wakePending.store(false);
  qzosHostHooks* hooks = qzosGetHostHooks();
  hooks->deliverChannelEvents = &DeliverChannelEvents;
  hooks->releaseFinishedChannels = &ReleaseFinishedChannels;
  return 0;
}

int InitAudio(uint32_t) {
  AudioEngine& e = Engine();
  if (e.started) return 0;
  int32_t rate = 0;
  if (qzosOpenAudio(&AudioRender, &e, &rate) != 0 || rate <= 0) {
    qzosCloseAudio();
    return kErrCannotOpenAudioDevice;
  }
  e.rate = rate;
  e.started = true;
  e.running = true;
  qzosStartAudio();
  return 0;
}

uint64_t AudioClockMicros() {
  qzTimeVal tv;
  qzosGetSysTime(&tv);
  return static_cast<uint64_t>(tv.seconds) * 1'000'000u + tv.microseconds;
}

bool AudioStarted() { return Engine().started; }
int32_t AudioMixRate() { return Engine().rate; }

void StopAudioGraph() {
  AudioEngine& e = Engine();
  if (!e.running) return;
  qzosCloseAudio();
  e.running = false;
}

void TeardownAudio() {
  AudioEngine& e = Engine();
  StopAudioGraph();
  ClearChannelsAndEvents(e);
  e.started = false;
  e.rate = 0;
  qzosHostHooks* hooks = qzosGetHostHooks();
  if (hooks->deliverChannelEvents == &DeliverChannelEvents) hooks->deliverChannelEvents = nullptr;
  if (hooks->releaseFinishedChannels == &ReleaseFinishedChannels) hooks->releaseFinishedChannels = nullptr;
}

int PlaySampleChannel(const qzSampleData* sample, qzObjectId id, int32_t, uint32_t, int32_t pitch, int32_t volume,
                      int32_t panning, int32_t timeLimitMs, int32_t times) {
  AudioEngine& e = Engine();
  ReleaseFinishedChannels();
  qzAudioChannel* ch = FreeChannel(e);
  if (!ch) return kErrCouldNotAllocateAudioChannel;
  if (!sample || pitch <= 0 || sample->frames == 0 || (sample->bits != 8 && sample->bits != 16) ||
      sample->frameBytes == 0 || sample->data.size() < static_cast<size_t>(sample->frames) * sample->frameBytes)
    return kErrCreatingAudioConverter;

  std::lock_guard lock(e.channelMutex);
  ch->clear();
  ch->id = id;
  ch->bytes = sample->data.data();
  ch->frames = sample->frames;
  ch->frameBytes = sample->frameBytes;
  const double passMs = std::trunc(static_cast<double>(sample->frames) / pitch * 1000.0);
  // A pass shorter than a millisecond counts as one, so that every division by it is defined.
  ch->passLength = static_cast<uint32_t>(std::clamp(passMs, 1.0, 4294967295.0));
  ch->passesDone.store(1, std::memory_order_relaxed);
  ch->passStarted = true;
  ch->firstPassEvent = true;
  if (timeLimitMs >= 0) {
    const auto limit = static_cast<uint32_t>(timeLimitMs);
    const uint32_t whole = limit / ch->passLength;
    const uint32_t rest = limit % ch->passLength;
    if (rest == 0) {
      // A limit of whole passes ends after them.
      ch->passesWanted = std::max<uint32_t>(whole, 1);
      ch->endFrame = ch->frames;
      ch->lastPassLength = ch->passLength;
    } else {
      ch->passesWanted = whole + 1;
      const int64_t end = static_cast<int64_t>(pitch) * rest / 1000;
      ch->endFrame = static_cast<uint32_t>(std::clamp<int64_t>(end, 0, ch->frames));
      ch->lastPassLength = rest;
    }
  } else {
    ch->passesWanted = times > 0 ? static_cast<uint32_t>(times) : 0;
    ch->endFrame = ch->frames;
    ch->lastPassLength = ch->passLength;
  }
  qzsound::SourceFormat format{sample->bits, sample->channels, sample->flags};
  ch->converter.reset(format, static_cast<uint32_t>(pitch), static_cast<uint32_t>(e.rate > 0 ? e.rate : pitch));
  SetGains(*ch, volume, panning);
  ch->sample.store(sample, std::memory_order_relaxed);
  ch->state.store(kChannelStarting, std::memory_order_release);
  return 0;
}

int PlayModuleChannel(qzModule* module, qzObjectId id, int32_t volume) {
  AudioEngine& e = Engine();
  ReleaseFinishedChannels();
  qzAudioChannel* ch = FreeChannel(e);
  if (!ch || !module) return kErrCouldNotAllocateAudioChannel;
  std::vector<int16_t> buffer;
  try {
    buffer.resize(2 * static_cast<size_t>(kModuleBufferFrames));
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  std::lock_guard lock(e.channelMutex);
  ch->clear();
  ch->id = id;
  ch->module = module;
  ch->moduleBuffer.swap(buffer);
  ch->converter.reset(qzsound::SourceFormat{16, 2, kSoundSigned}, kModuleRate,
                      static_cast<uint32_t>(e.rate > 0 ? e.rate : kModuleRate));
  SetGains(*ch, volume, 128);  // music plays in the middle, whatever the bus played before
  ch->state.store(kChannelModule, std::memory_order_release);
  return 0;
}

namespace {

qzAudioChannel* ModuleChannel(AudioEngine& e, const qzModule* module) {
  for (qzAudioChannel& ch : e.channels)
    if (ch.state.load(std::memory_order_acquire) == kChannelModule && ch.module == module) return &ch;
  return nullptr;
}

}  // namespace

void StopModuleChannel(qzModule* module, bool keep) {
  AudioEngine& e = Engine();
  DeliverChannelEvents();
  std::lock_guard lock(e.channelMutex);
  qzAudioChannel* ch = ModuleChannel(e, module);
  if (!ch) return;
  ch->clear();
  if (!keep) ResetModule(*module);
}

bool FindModuleChannel(const qzModule* module) {
  ReleaseFinishedChannels();
  return ModuleChannel(Engine(), module) != nullptr;
}

int32_t ModulePosition(qzModule* module, int32_t request, int32_t value) {
  if (!FindModuleChannel(module)) return request == 0 ? 0 : -1;
  switch (request) {
    case 0: RequestModulePosition(*module, value); return 0;
    case 1: return module->row.load(std::memory_order_relaxed);
    case 2: return module->songPosition.load(std::memory_order_relaxed);
    default: return -1;
  }
}

void SetModuleChannelVolume(const qzModule* module, int32_t volume) {
  AudioEngine& e = Engine();
  ReleaseFinishedChannels();
  std::lock_guard lock(e.channelMutex);
  if (qzAudioChannel* ch = ModuleChannel(e, module)) SetGains(*ch, volume, 128);
}

namespace {

qzAudioChannel* StreamChannel(AudioEngine& e, const qzSoundStream* stream) {
  for (qzAudioChannel& ch : e.channels)
    if (ch.state.load(std::memory_order_acquire) == kChannelStream && ch.stream == stream) return &ch;
  return nullptr;
}

// Milliseconds of that many frames of the stream (truncated); 0 without a rate.
uint64_t FramesMs(const qzSoundStream& s, uint32_t frames) {
  if (s.rate == 0) return 0;
  return static_cast<uint64_t>(std::clamp(std::trunc(static_cast<double>(frames) / s.rate * 1000.0), 0.0, 1e15));
}

// Milliseconds of one pass of the stream (truncated); 0 for a stream shorter than a millisecond.
uint64_t PassMs(const qzSoundStream& s) { return FramesMs(s, s.frames); }

}  // namespace

int PlayStreamChannel(qzSoundStream* stream, qzObjectId id, int32_t times, uint32_t passes, int32_t volume) {
  AudioEngine& e = Engine();
  ReleaseFinishedChannels();
  qzAudioChannel* ch = FreeChannel(e);
  // The double buffer serves one stream at a time.
  if (!ch || !stream || e.music.stream) return kErrCouldNotAllocateAudioChannel;
  const uint32_t wanted = times > 0 ? static_cast<uint32_t>(times) : 0;
  {
    std::lock_guard lock(e.channelMutex);
    ch->clear();
    ch->id = id;
    ch->stream = stream;
    ch->position = stream->position;
    ch->passesDone.store(passes, std::memory_order_relaxed);
    ch->passesAtStart = passes;
    ch->passesWanted = wanted;
  }
  stream->playedMs = static_cast<uint32_t>(std::min<uint64_t>(FramesMs(*stream, stream->position), UINT32_MAX));
  bool fits = false;
  const MusicStreamLinks links{&e.channelMutex, &ch->passesDone, wanted};
  if (const int code = StartMusicStream(e.music, *stream, links, &fits); code != 0) {
    std::lock_guard lock(e.channelMutex);
    ch->clear();
    return code;
  }
  std::lock_guard lock(e.channelMutex);
  ch->fits = fits;
  ch->converter.reset(e.music.format, stream->rate, static_cast<uint32_t>(e.rate > 0 ? e.rate : stream->rate));
  SetGains(*ch, volume, 128);  // music plays in the middle, whatever the bus played before
  // The play start time is taken here rather than by the first render cycle (which follows within one block), so
  // that the stream's times are only ever written on the main thread.
  stream->startTime = AudioClockMicros();
  ch->state.store(kChannelStream, std::memory_order_release);
  return 0;
}

void StopMusicStream(qzSoundStream* stream, bool keep, uint32_t* passesOut, uint32_t* frameOut) {
  AudioEngine& e = Engine();
  {
    std::lock_guard lock(e.channelMutex);
    qzAudioChannel* ch = StreamChannel(e, stream);
    if (!ch) return;
    uint32_t passes = ch->passesDone.load(std::memory_order_relaxed);
    if (keep && stream->startTime != 0) {
      // Where the stream stands follows the clock: the pass it plays and the offset into that pass. The decoder
      // reads ahead, so neither the pass count nor the reader's position tells.
      const uint64_t passMs = PassMs(*stream);
      const uint64_t now = AudioClockMicros();
      const uint64_t elapsed = now > stream->startTime ? now - stream->startTime : 0;
      const uint64_t played = stream->playedMs + elapsed / 1000u;
      stream->playedMs = static_cast<uint32_t>(std::min<uint64_t>(played, UINT32_MAX));
      if (passMs > 0) {
        passes = static_cast<uint32_t>(std::min<uint64_t>(ch->passesAtStart + played / passMs, UINT32_MAX));
        stream->offsetTime = (elapsed + stream->offsetTime) / 1000u % passMs * 1000u;
      } else {
        // Shorter than a millisecond: no pass count to move on and no offset to keep.
        passes = ch->passesAtStart;
        stream->offsetTime = 0;
      }
    }
    if (passesOut) *passesOut = passes;
    ch->clear();  // the render cycle no longer reads the halves
  }
  StopMusicDecoder(e.music);  // the decoder takes the channel mutex to rewind: never joined under it
  std::lock_guard lock(e.channelMutex);
  FreeMusicStream(e.music);
  if (keep) {
    // Offset x rate in 64-bit integers keeps the fraction of a second exactly (a truncated double product of
    // 0.7 s and 44100 Hz already lands a frame short).
    const uint64_t at = stream->offsetTime * stream->rate / 1'000'000u;
    const auto frame = static_cast<uint32_t>(std::min<uint64_t>(at, UINT32_MAX));
    SeekStreamReader(*stream, frame);
    if (frameOut) *frameOut = frame;
  } else {
    SeekSoundStream(*stream, 0);
  }
  stream->startTime = 0;
}

void SeekStreamMs(qzSoundStream* stream, int32_t ms) {
  if (!stream || ms < 0) return;
  const uint64_t frame = static_cast<uint64_t>(ms) * stream->rate / 1000u;
  SeekSoundStream(*stream, static_cast<uint32_t>(std::min<uint64_t>(frame, UINT32_MAX)));
}

bool FindStreamChannel(const qzSoundStream* stream) {
  ReleaseFinishedChannels();
  return StreamChannel(Engine(), stream) != nullptr;
}

void SetStreamChannelVolume(const qzSoundStream* stream, int32_t volume) {
  AudioEngine& e = Engine();
  ReleaseFinishedChannels();
  std::lock_guard lock(e.channelMutex);
  if (qzAudioChannel* ch = StreamChannel(e, stream)) SetGains(*ch, volume, 128);
}

void WaitForMusicDecoder() { WaitMusicDecoderIdle(Engine().music); }

bool MusicDecoderActive() { return MusicDecoderRunning(Engine().music); }

int StartSampleChannels() {
  AudioEngine& e = Engine();
  std::lock_guard lock(e.channelMutex);
  for (qzAudioChannel& ch : e.channels)
    if (ch.state.load(std::memory_order_relaxed) == kChannelStarting)
      ch.state.store(kChannelSample, std::memory_order_release);
  return 0;
}

void StopSampleChannels(const qzSampleData* sample) {
  AudioEngine& e = Engine();
  DeliverChannelEvents();
  std::lock_guard lock(e.channelMutex);
  for (qzAudioChannel& ch : e.channels) {
    const int32_t state = ch.state.load(std::memory_order_relaxed);
    const bool match = sample ? (state != kChannelFree && ch.sample.load(std::memory_order_relaxed) == sample)
                              : state == kChannelSample;
    if (match) ch.clear();
  }
}

void SetSampleChannelParams(const qzSampleData* sample, int32_t pitch, int32_t volume, int32_t panning) {
  AudioEngine& e = Engine();
  ReleaseFinishedChannels();
  if (pitch != -1 || !sample) return;
  std::lock_guard lock(e.channelMutex);
  for (qzAudioChannel& ch : e.channels)
    if (ch.state.load(std::memory_order_relaxed) != kChannelFree && ch.sample.load(std::memory_order_relaxed) == sample)
      SetGains(ch, volume, panning);
}

void PlayingSampleInfo(const qzSampleData* sample, int32_t* ms, int32_t* passes) {
  AudioEngine& e = Engine();
  ReleaseFinishedChannels();
  if (!sample) return;
  for (qzAudioChannel& ch : e.channels) {
    if (ch.state.load(std::memory_order_acquire) == kChannelFree) continue;
    if (ch.sample.load(std::memory_order_relaxed) != sample) continue;
    const uint64_t start = ch.passStartTime.load(std::memory_order_relaxed);
    const uint64_t now = AudioClockMicros();
    const uint64_t elapsed = start != 0 && now > start ? (now - start) / 1000u : 0;
    if (ms) *ms = static_cast<int32_t>(std::min<uint64_t>(elapsed, INT32_MAX));
    if (passes) *passes = static_cast<int32_t>(ch.passesDone.load(std::memory_order_relaxed)) - 1;
    return;
  }
}

bool IsSampleOnChannel(const qzSampleData* sample) {
  AudioEngine& e = Engine();
  ReleaseFinishedChannels();
  if (!sample) return false;
  for (qzAudioChannel& ch : e.channels)
    if (ch.state.load(std::memory_order_acquire) != kChannelFree && ch.sample.load(std::memory_order_relaxed) == sample)
      return true;
  return false;
}

void SetSoundCallback(SoundCallback which, bool wanted) {
  Engine().wanted[static_cast<int>(which)].store(wanted, std::memory_order_relaxed);
}

void DeliverChannelEvents() {
  AudioEngine& e = Engine();
  e.wakePending.store(false);
  RawAudioEvent ev;
  while (e.ring.pop(ev)) PostAudioEvent(ev.type, ev.id, ev.length, ev.passes, ev.offset);
}

void ReleaseFinishedChannels() {
  AudioEngine& e = Engine();
  DeliverChannelEvents();
  bool any = false;
  for (qzAudioChannel& ch : e.channels) any |= ch.done.load(std::memory_order_acquire);
  if (!any) return;
  qzSoundStream* ended = nullptr;
  {
    std::lock_guard lock(e.channelMutex);
    for (qzAudioChannel& ch : e.channels) {
      if (!ch.done.load(std::memory_order_relaxed)) continue;
      const int32_t state = ch.state.load(std::memory_order_relaxed);
      if (state == kChannelSample) ch.clear();
      if (state == kChannelStream) ended = ch.stream;
    }
  }
  // A stream is stopped outside the channel mutex: the stop joins the decoder.
  if (ended) StopMusicStream(ended, false, nullptr, nullptr);
}

void PostAudioEvent(int32_t type, qzObjectId id, uint32_t length, uint32_t passes, uint32_t offset) {
  AudioEngine& e = Engine();
  uint32_t time = passes > 0 ? (passes - 1) * length : 0;
  if (type == kAudioEventSampleEnd) time += offset;
  if (type == kAudioEventMusicEnd) time = passes = 0;
  std::lock_guard lock(e.listMutex);
  try {
    e.list.push_back({type, id, time, passes});
  } catch (const std::bad_alloc&) {
    // An event that cannot be kept is dropped.
  }
}

bool PopAudioEvent(int32_t* type, qzObjectId* id, uint32_t* time, uint32_t* passes) {
  AudioEngine& e = Engine();
  std::lock_guard lock(e.listMutex);
  if (e.list.empty()) return false;
  const qzAudioEventRecord ev = e.list.front();
  e.list.pop_front();
  if (type) *type = ev.type;
  if (id) *id = ev.id;
  if (time) *time = ev.time;
  if (passes) *passes = ev.passes;
  return true;
}

int32_t ChannelState(int bus) {
  if (bus < 0 || bus >= kAudioChannels) return -1;
  return Engine().channels[static_cast<size_t>(bus)].state.load(std::memory_order_acquire);
}

uint32_t DroppedAudioEvents() { return Engine().dropped.load(); }
