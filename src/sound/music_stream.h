// The music stream's double buffer and its decoder thread. Two halves of about one second each: the first is read
// when the stream starts; from then on the decoder thread refills the half that the render side has just taken
// while the other one plays. A stream that fits into the first half and plays once needs no thread.
//
// Three threads meet here. The main thread starts and stops (StartMusicStream, StopMusicDecoder,
// FreeMusicStream); the audio thread takes halves (MusicStreamPull, MusicStreamRetry) inside the render cycle's
// tried channel mutex and only ever tries the stream mutex; the decoder fills halves without a lock and takes the
// channel mutex, waiting, only around the rewind of a looping stream. The half flags, ready counts and end state
// pass between the decoder and the audio thread as release/acquire atomics.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "sound/mixer.h"
#include "sound/sound_stream.h"

// What the stream needs of its channel: the mutex that guards the channel (taken around a rewind) and the pass
// count, which the rewind moves on under that mutex.
struct MusicStreamLinks {
  std::recursive_mutex* channelMutex = nullptr;
  std::atomic<uint32_t>* passesDone = nullptr;
  uint32_t passesWanted = 0;  // 0, or one below the starting pass: without end
};

// End states.
inline constexpr uint32_t kStreamGoesOn = 0;
inline constexpr uint32_t kStreamLastPlaced = 1;  // the last data is in a half
inline constexpr uint32_t kStreamLastHanded = 2;  // the half with the last data has been handed over

struct qzMusicStreamBuffer {
  // Set up by the main thread before the stream plays, then only read.
  qzSoundStream* stream = nullptr;
  MusicStreamLinks links;
  std::vector<uint8_t> data;   // first half, then second half
  std::vector<float> scratch;  // decoded streams: one read of float frames
  uint32_t halfPackets = 0;    // one second: rate / packet frames
  uint32_t packetBytes = 0;    // bytes of one packet in the halves
  uint32_t packetFrames = 1;
  bool decoded = false;          // the halves hold 16-bit PCM decoded from a compressed or wide file
  uint32_t fileChannels = 0;     // decoded: the file's channels; the halves keep the first two
  qzsound::SourceFormat format;  // the halves' layout as the converter reads it

  // Between the decoder and the audio thread.
  std::atomic<uint32_t> readyPackets[2] = {};  // per half: packets that hold data
  std::atomic<uint32_t> decoderHalf{0};        // 1: the next fill goes to the first half, 0: to the second
  std::atomic<uint32_t> renderHalf{1};         // 1: the render side takes the first half next, 0: the second
  std::atomic<uint32_t> endState{kStreamGoesOn};

  // The audio thread's own: what is left of the half it took.
  const uint8_t* cursor = nullptr;
  uint32_t cursorPackets = 0;
  bool retry = false;  // a refill request met a busy stream mutex

  // Under the stream mutex.
  std::mutex streamMutex;
  std::condition_variable wake;  // a request or quit for the decoder
  std::condition_variable idle;  // the decoder finished a fill (test seam)
  bool requested = false;
  bool quit = false;
  bool filling = false;
  std::thread thread;
};

// Sets the buffer up for the stream at its position and reads the first half. The stream fits when the first
// half holds all that is left of it and it plays only this pass; otherwise the decoder thread is started.
// 0, kErrCreatingAudioConverter (a layout or rate the mixer cannot take), kErrOutOfMemory or kErrSettingUpThread;
// after a failure nothing is left allocated or running.
int StartMusicStream(qzMusicStreamBuffer& buffer, qzSoundStream& stream, const MusicStreamLinks& links, bool* fits);
// Ends and joins the decoder thread, if one runs. The caller holds no channel mutex (a rewind takes it).
void StopMusicDecoder(qzMusicStreamBuffer& buffer);
// Frees the halves (the decoder has ended).
void FreeMusicStream(qzMusicStreamBuffer& buffer);
bool MusicDecoderRunning(const qzMusicStreamBuffer& buffer);

// Audio thread, inside the tried channel mutex: hands over up to `want` packets of the half being played, taking
// the next half when it is used up. A half that is not filled yet gives nothing now (no flip, no new request), so
// the two sides stay in step. *ended once the half with the last data has been used up.
int32_t MusicStreamPull(qzMusicStreamBuffer& buffer, int32_t want, const uint8_t** data, bool* ended);
// Audio thread, after the converter's call: repeats a refill request that met a busy stream mutex.
void MusicStreamRetry(qzMusicStreamBuffer& buffer);

// Moves the stream's reader to a frame without touching its offset and start times.
void SeekStreamReader(qzSoundStream& stream, uint32_t frame);

// -- Test seams --
// Blocks until the decoder has no request pending and no fill running (at once without a decoder).
void WaitMusicDecoderIdle(qzMusicStreamBuffer& buffer);
// Called by the decoder inside its rewind, with the channel mutex held, before it seeks (null: none).
void SetMusicRewindHook(void (*hook)(void* user), void* user);
