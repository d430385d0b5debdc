// The music stream's double buffer, its decoder thread and the render side's handover.
#include "sound/music_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>

#include "base/error_codes.h"
#include "platform/qzos.h"
#include "sound/iff_riff_reader.h"
#include "sound/platform_audio_file.h"
#include "sound/sound_data.h"
#include "sound/sound_front.h"

namespace {

// Above this a "rate" is a broken header: one half of it would not even be a sensible allocation.
constexpr uint32_t kMaxStreamRate = 1'000'000;
// Decoded streams read the file in float frames of at most this many frames at a time.
constexpr uint32_t kDecodeChunk = 4096;
constexpr uint32_t kMaxDecodedChannels = 64;

struct RewindHook {
  std::atomic<void (*)(void*)> fn{nullptr};
  std::atomic<void*> user{nullptr};
};

RewindHook& Hook() {
  static RewindHook hook;
  return hook;
}

uint8_t* HalfData(qzMusicStreamBuffer& b, int half) {
  return b.data.data() + static_cast<size_t>(half) * b.halfPackets * b.packetBytes;
}

// Packets of the stream's pass that lie at or behind its position.
uint32_t RemainingPackets(const qzMusicStreamBuffer& b) {
  const qzSoundStream& s = *b.stream;
  const uint32_t at = s.position / b.packetFrames;
  return s.packets > at ? s.packets - at : 0;
}

// Reads up to `packets` packets into `out`: the packets read. A decoded stream's floats become 16-bit PCM of at
// most two channels (the file's first two).
uint32_t ReadPackets(qzMusicStreamBuffer& b, uint8_t* out, uint32_t packets) {
  qzSoundStream& s = *b.stream;
  if (!b.decoded) return ReadSoundFrames(s, out, packets * b.packetFrames, nullptr) / b.packetFrames;
  const uint32_t keep = b.format.channels;
  uint32_t done = 0;
  while (done < packets) {
    const uint32_t left = s.frames > s.position ? s.frames - s.position : 0;
    const uint32_t want = std::min({packets - done, kDecodeChunk, left});
    if (want == 0) break;
    const int64_t got = qzosReadSoundFileFloat(s.platform, b.scratch.data(), want);
    if (got <= 0) break;
    const auto n = static_cast<uint32_t>(got);
    auto* dst = out + static_cast<size_t>(done) * b.packetBytes;
    for (uint32_t f = 0; f < n; ++f) {
      for (uint32_t c = 0; c < keep; ++c) {
        const double x = static_cast<double>(b.scratch[static_cast<size_t>(f) * b.fileChannels + c]) * 32768.0;
        const auto v = static_cast<int16_t>(std::clamp<long>(std::lrint(x), -32768, 32767));
        const auto u = static_cast<uint16_t>(v);
        dst[0] = static_cast<uint8_t>(u & 0xFF);
        dst[1] = static_cast<uint8_t>(u >> 8);
        dst += 2;
      }
    }
    s.position += n;
    done += n;
    if (n < want) break;
  }
  return done;
}

// Back to the pass's first frame for the next pass, under the channel mutex, which also guards the pass count.
void Rewind(qzMusicStreamBuffer& b) {
  std::lock_guard lock(*b.links.channelMutex);
  RewindHook& hook = Hook();
  if (auto* fn = hook.fn.load(std::memory_order_acquire)) fn(hook.user.load(std::memory_order_acquire));
  SeekStreamReader(*b.stream, 0);
  b.links.passesDone->fetch_add(1, std::memory_order_relaxed);
}

// Fills one half from the position on. At the end of a pass that is to be followed by another the stream wraps
// and the next pass goes on in the same half, as often as it takes to fill it, so a short looping stream plays
// without a gap and every handed-over packet holds data. At the end of the last pass the rest of the half is
// zeroed and the end state becomes "last data placed". The ready counts are what was read.
void Fill(qzMusicStreamBuffer& b, int half) {
  uint8_t* base = HalfData(b, half);
  uint32_t filled = 0;
  bool readSinceRewind = true;
  while (filled < b.halfPackets) {
    const uint32_t remaining = RemainingPackets(b);
    const uint32_t want = std::min(b.halfPackets - filled, remaining);
    const uint32_t got = want > 0 ? ReadPackets(b, base + static_cast<size_t>(filled) * b.packetBytes, want) : 0;
    filled += got;
    if (got > 0) readSinceRewind = true;
    // A short read ends the pass like its last frame does.
    if (got == want && got < remaining) continue;
    const bool wrap = b.links.passesDone->load(std::memory_order_relaxed) != b.links.passesWanted;
    if (!wrap || !readSinceRewind) {
      // The last pass, or a stream that gives nothing even from its start.
      const size_t used = static_cast<size_t>(filled) * b.packetBytes;
      std::memset(base + used, 0, static_cast<size_t>(b.halfPackets) * b.packetBytes - used);
      b.endState.store(kStreamLastPlaced, std::memory_order_relaxed);
      break;
    }
    Rewind(b);
    readSinceRewind = false;
  }
  b.readyPackets[half].store(filled, std::memory_order_relaxed);
}

void DecoderMain(qzMusicStreamBuffer* buffer) {
  qzMusicStreamBuffer& b = *buffer;
  // Best effort: without the privilege the decoder runs at normal priority, which one second of buffer covers.
  qzosRaiseThreadPriority();
  std::unique_lock lock(b.streamMutex);
  for (;;) {
    b.wake.wait(lock, [&] { return b.requested || b.quit; });
    if (b.quit) break;
    b.requested = false;
    b.filling = true;
    lock.unlock();
    const uint32_t d = b.decoderHalf.load(std::memory_order_relaxed);
    Fill(b, d == 1 ? 0 : 1);
    b.decoderHalf.store(d ^ 1u, std::memory_order_release);
    lock.lock();
    b.filling = false;
    b.idle.notify_all();
  }
  b.filling = false;
  b.idle.notify_all();
}

// Audio thread: asks the decoder for the next fill without waiting for the stream mutex.
void RequestRefill(qzMusicStreamBuffer& b) {
  if (b.streamMutex.try_lock()) {
    b.requested = true;
    b.wake.notify_one();
    b.streamMutex.unlock();
    b.retry = false;
  } else {
    b.retry = true;
  }
}

}  // namespace

int StartMusicStream(qzMusicStreamBuffer& b, qzSoundStream& s, const MusicStreamLinks& links, bool* fits) {
  FreeMusicStream(b);
  // The layout of the halves: the file's own PCM where the mixer reads it, else 16-bit PCM decoded from it.
  const bool byteLayout = (s.bits == 8 || s.bits == 16) && (s.channels == 1 || s.channels == 2) &&
                          s.frameBytes == s.bits / 8 * s.channels;
  if (byteLayout) {
    b.decoded = false;
    b.format = {s.bits, s.channels, s.flags};
    b.packetFrames = std::max<uint32_t>(s.packetFrames, 1);
    b.packetBytes = s.frameBytes * b.packetFrames;
  } else if (s.kind == kSoundKindPlatform && s.platform && s.channels >= 1 && s.channels <= kMaxDecodedChannels) {
    b.decoded = true;
    b.fileChannels = s.channels;
    b.format = {16, std::min<uint32_t>(s.channels, 2), kSoundSigned};
    b.packetFrames = 1;
    b.packetBytes = 2 * b.format.channels;
  } else {
    return kErrCreatingAudioConverter;
  }
  if (s.rate == 0 || s.rate > kMaxStreamRate) return kErrCreatingAudioConverter;
  b.halfPackets = s.rate / b.packetFrames;
  if (b.halfPackets == 0) return kErrCreatingAudioConverter;
  try {
    b.data.assign(2 * static_cast<size_t>(b.halfPackets) * b.packetBytes, 0);
    if (b.decoded) b.scratch.assign(static_cast<size_t>(kDecodeChunk) * b.fileChannels, 0.0f);
  } catch (const std::bad_alloc&) {
    FreeMusicStream(b);
    return kErrOutOfMemory;
  }
  b.stream = &s;
  b.links = links;
  b.cursor = nullptr;
  b.cursorPackets = 0;
  b.retry = false;
  b.requested = b.quit = b.filling = false;
  const bool fit = b.halfPackets >= RemainingPackets(b) &&
                   links.passesDone->load(std::memory_order_relaxed) == links.passesWanted;
  b.endState.store(kStreamGoesOn, std::memory_order_relaxed);
  Fill(b, 0);
  b.decoderHalf.store(0, std::memory_order_relaxed);
  b.renderHalf.store(1, std::memory_order_relaxed);
  if (!fit) {
    try {
      b.thread = std::thread(DecoderMain, &b);
    } catch (const std::system_error&) {
      FreeMusicStream(b);
      return kErrSettingUpThread;
    }
  }
  // What the decoder and the audio thread read from here is published by the channel's state store.
  std::atomic_thread_fence(std::memory_order_release);
  if (fits) *fits = fit;
  return 0;
}

void StopMusicDecoder(qzMusicStreamBuffer& b) {
  if (!b.thread.joinable()) return;
  {
    std::lock_guard lock(b.streamMutex);
    b.quit = true;
    b.requested = true;
    b.wake.notify_one();
  }
  b.thread.join();
}

void FreeMusicStream(qzMusicStreamBuffer& b) {
  StopMusicDecoder(b);
  std::vector<uint8_t>().swap(b.data);
  std::vector<float>().swap(b.scratch);
  b.stream = nullptr;
  b.links = {};
  b.cursor = nullptr;
  b.cursorPackets = 0;
  b.halfPackets = 0;
  for (auto& ready : b.readyPackets) ready.store(0, std::memory_order_relaxed);
}

bool MusicDecoderRunning(const qzMusicStreamBuffer& b) { return b.thread.joinable(); }

int32_t MusicStreamPull(qzMusicStreamBuffer& b, int32_t want, const uint8_t** data, bool* ended) {
  *data = nullptr;
  *ended = false;
  if (b.cursorPackets == 0) {
    if (b.endState.load(std::memory_order_acquire) == kStreamLastHanded) {
      *ended = true;
      return 0;
    }
    const uint32_t r = b.renderHalf.load(std::memory_order_relaxed);
    // The half wanted is still being filled: nothing now, and no flip, so the sides stay in step.
    if (r == b.decoderHalf.load(std::memory_order_acquire)) return 0;
    const int half = r == 1 ? 0 : 1;
    b.cursor = HalfData(b, half);
    b.cursorPackets = b.readyPackets[half].load(std::memory_order_relaxed);
    if (b.endState.load(std::memory_order_acquire) == kStreamLastPlaced)
      b.endState.store(kStreamLastHanded, std::memory_order_release);
    else RequestRefill(b);
    b.renderHalf.store(r ^ 1u, std::memory_order_release);
  }
  const auto n = static_cast<uint32_t>(std::clamp<int64_t>(want, 0, b.cursorPackets));
  if (n > 0) *data = b.cursor;
  b.cursor += static_cast<size_t>(n) * b.packetBytes;
  b.cursorPackets -= n;
  // The last half used up: the source ends with these packets.
  if (b.cursorPackets == 0 && b.endState.load(std::memory_order_relaxed) == kStreamLastHanded) *ended = true;
  return static_cast<int32_t>(n * b.packetFrames);
}

void MusicStreamRetry(qzMusicStreamBuffer& b) {
  if (b.retry && b.endState.load(std::memory_order_acquire) == kStreamGoesOn) RequestRefill(b);
}

void SeekStreamReader(qzSoundStream& s, uint32_t frame) {
  if (s.kind == kSoundKindPlatform) SeekAudioFileStream(s, frame);
  else SeekOwnStream(s, frame);
}

void WaitMusicDecoderIdle(qzMusicStreamBuffer& b) {
  if (!b.thread.joinable()) return;
  std::unique_lock lock(b.streamMutex);
  b.idle.wait(lock, [&] { return b.quit || (!b.requested && !b.filling); });
}

void SetMusicRewindHook(void (*hook)(void*), void* user) {
  Hook().user.store(user, std::memory_order_release);
  Hook().fn.store(hook, std::memory_order_release);
}
