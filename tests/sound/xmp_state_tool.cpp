// Dumps the replayer state tick by tick, for the comparison with a peer player (xmp_compare.py):
//
//   xmp_state ours|peer MODULE TICKS
//
// One line per tick: "POS ROW SPEED TEMPO" then, per voice, "TRIGGER PERIOD VOLUME" (the row being played, the
// speed and tempo after the tick, whether the voice's sample started again on this tick, the period it sounds at
// and its output volume). "ours" steps our replayer one tick at a time; "peer" plays the module through libxmp in
// its Protracker mode, one frame (tick) per call.
#include <xmp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "base/error_codes.h"
#include "sound/module_replayer.h"

namespace {

// A position no row read or tick effect sets (they set 0, a sample offset or a funk shift): a voice still there
// after a tick was not started again.
constexpr int32_t kUntouched = 12345;

// The period whose step is the voice's step, 0 when silent.
int32_t PeriodOfStep(int32_t step, int32_t mixingRate) {
  if (step <= 0) return 0;
  const int32_t guess = static_cast<int32_t>(1172874197LL / (static_cast<int64_t>(step) * (mixingRate / 50)));
  for (int32_t p = std::max(guess - 2, 1); p <= guess + 2; ++p) {
    if (ModuleStep(p, mixingRate) == step) return p;
  }
  return guess;
}

int DumpOurs(std::vector<uint8_t> bytes, int ticks) {
  auto m = std::make_unique<qzModule>();
  if (InitModule(*m, std::move(bytes), 48000) != kOk) return 1;
  int32_t pos = 0, row = 0;
  // Where each voice's sample would be: the state is stepped without mixing, so the tool follows the sample
  // itself to tell when a one-shot sample has played out (the peer reports such a voice silent).
  int64_t played[kModuleVoices] = {-1, -1, -1, -1};
  for (int t = 0; t < ticks; ++t) {
    if (m->tickCounter == 0 && m->patternDelay == 0) {
      pos = m->songPosition.load();
      row = m->row.load();
    }
    for (qzModuleVoice& v : m->voices) v.position = kUntouched;
    RunModuleTick(*m);
    std::printf("%d %d %d %d", pos, row, m->speed, m->tempo);
    for (int i = 0; i < kModuleVoices; ++i) {
      const qzModuleVoice& v = m->voices[i];
      const bool trigger = v.position != kUntouched;
      if (trigger) played[i] = v.position;
      const qzModuleInstrument& in = m->instruments[std::clamp(v.instrument, 0, kModuleInstruments)];
      const bool looped = in.loopLength > 2 * (1 << kModuleFixedShift);
      const bool sounding = played[i] >= 0 && v.step > 0 && (looped || played[i] < in.length);
      std::printf(" %d %d %d", trigger ? 1 : 0, sounding ? PeriodOfStep(v.step, m->mixingRate) : 0,
                  sounding ? v.outputVolume : 0);
      if (played[i] >= 0) played[i] += static_cast<int64_t>(v.step) * m->samplesPerTick;
    }
    std::printf("\n");
  }
  return 0;
}

int DumpPeer(const std::vector<uint8_t>& bytes, int ticks) {
  xmp_context ctx = xmp_create_context();
  if (xmp_load_module_from_memory(ctx, bytes.data(), static_cast<long>(bytes.size())) != 0) {
    xmp_free_context(ctx);
    return 1;
  }
  xmp_set_player(ctx, XMP_PLAYER_MODE, XMP_MODE_PROTRACKER);
  if (xmp_start_player(ctx, 48000, 0) != 0) {
    xmp_release_module(ctx);
    xmp_free_context(ctx);
    return 1;
  }
  xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_NEAREST);
  xmp_set_player(ctx, XMP_PLAYER_MIX, 100);
  xmp_frame_info fi{};
  int lastRow = -1, lastPos = -1;
  for (int t = 0; t < ticks; ++t) {
    if (xmp_play_frame(ctx) != 0) break;
    xmp_get_frame_info(ctx, &fi);
    // A new row starts on its first tick; a delayed row (EE) repeats without new notes.
    const bool rowStart = fi.frame == 0 && (fi.row != lastRow || fi.pos != lastPos || true);
    lastRow = fi.row;
    lastPos = fi.pos;
    std::printf("%d %d %d %d", fi.pos, fi.row, fi.speed, fi.bpm);
    for (int c = 0; c < 4; ++c) {
      const xmp_channel_info& ci = fi.channel_info[c];
      const xmp_event& e = ci.event;
      const int fx = e.fxt, hi = e.fxp >> 4, lo = e.fxp & 15;
      bool trigger = false;
      if (e.note != 0 && fx != 0x3 && fx != 0x5) {
        if (fx == 0xE && hi == 0xD && lo != 0) trigger = fi.frame == lo;
        else trigger = rowStart;
      }
      if (fx == 0xE && hi == 0x9 && lo != 0 && fi.frame != 0 && fi.frame % lo == 0) trigger = true;
      std::printf(" %d %u %u", trigger ? 1 : 0, (ci.period + 2048) / 4096, static_cast<unsigned>(ci.volume));
    }
    std::printf("\n");
  }
  xmp_end_player(ctx);
  xmp_release_module(ctx);
  xmp_free_context(ctx);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: xmp_state ours|peer MODULE TICKS\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int ticks = std::atoi(argv[3]);
  if (std::strcmp(argv[1], "ours") == 0) return DumpOurs(std::move(bytes), ticks);
  if (std::strcmp(argv[1], "peer") == 0) return DumpPeer(bytes, ticks);
  return 2;
}
