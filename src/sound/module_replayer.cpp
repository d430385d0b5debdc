// The Protracker replayer: set-up, rows and effects, ticks and the voice mixer.
#include "sound/module_replayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "base/error_codes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Plays a four-voice module: set-up unpacks the file's bytes into instruments and note cells, and
// rendering mixes at twice the output rate and averages sample pairs down. The count of mixed
// samples drives the song. When a tick's worth has been mixed, a tick runs; once a row's ticks are
// used up it first reads the next row, which sets voice state, and then updates each voice's pitch
// and volume. Between ticks the mixer works from the resulting steps, volumes, pans and positions.
// InitModule has to succeed before the first render.
const int16_t kModulePeriods[16][36] = {
    {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
     302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113},
    {850, 802, 757, 715, 674, 637, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337, 318,
     300, 284, 268, 253, 239, 225, 213, 201, 189, 179, 169, 159, 150, 142, 134, 126, 119, 113},
    {844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335, 316,
     298, 282, 266, 251, 237, 224, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118, 112},
    {838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332, 314,
     296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118, 111},
    {832, 785, 741, 699, 660, 623, 588, 555, 524, 495, 467, 441, 416, 392, 370, 350, 330, 312,
     294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 124, 117, 110},
    {826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328, 309,
     292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116, 109},
    {820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325, 307,
     290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115, 109},
    {814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323, 305,
     288, 272, 256, 242, 228, 216, 204, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114, 108},
    {907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339,
     320, 302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120},
    {900, 850, 802, 757, 715, 675, 636, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337,
     318, 300, 284, 268, 253, 238, 225, 212, 200, 189, 179, 169, 159, 150, 142, 134, 126, 119},
    {894, 844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335,
     316, 298, 282, 266, 251, 237, 223, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118},
    {887, 838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332,
     314, 296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118},
    {881, 832, 785, 741, 699, 660, 623, 588, 555, 524, 494, 467, 441, 416, 392, 370, 350, 330,
     312, 294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 123, 117},
    {875, 826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328,
     309, 292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116},
    {868, 820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325,
     307, 290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115},
    {862, 814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323,
     305, 288, 272, 256, 242, 228, 216, 203, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114},
};

// Half a sine wave, from 0 to 255 and back; Wave supplies the sign of the second half, so 64
// positions make a full cycle.
const uint8_t kModuleVibratoSine[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
                                        255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24};

const uint8_t kModuleFunk[16] = {0, 5, 6, 7, 8, 10, 11, 13, 16, 19, 22, 26, 32, 43, 64, 128};

namespace {

// The two ends of finetune row 0. Slides, portamento and vibrato in TickVoice are held between
// them.
constexpr int32_t kMinPeriod = 113;
constexpr int32_t kMaxPeriod = 856;
constexpr uint32_t kOneByte = 1u << kModuleFixedShift;
constexpr uint32_t kNoLoopBytes = 2;  // a loop of one word or less is no loop

uint32_t Be16(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 8) | p[1]; }

uint32_t PatternCountOf(std::span<const uint8_t> bytes) {
  // All 128 order entries count, including those past the song length, because the sample data
  // starts after the highest stored pattern. It also means that any order entry ReadRow looks up
  // has cells.
  uint32_t highest = 0;
  for (uint32_t i = 0; i < 128; ++i) highest = std::max<uint32_t>(highest, bytes[952 + i]);
  return highest + 1;
}

// The position of a period in finetune row 0; a period the row does not hold counts as the last note.
int32_t NoteIndex(int32_t period) {
  for (int32_t n = 0; n < 36; ++n)
    if (kModulePeriods[0][n] == period) return n;
  return 35;
}

// Finetune is a signed nibble: rows 8 to 15 stand for -8 to -1, and row 8 starts at 907, one note
// below row 0. Both indices are bounded, so a note past the table's end stays on the last one.
int32_t TablePeriod(int32_t finetune, int32_t note) { return kModulePeriods[finetune & 15][std::clamp(note, 0, 35)]; }

bool Looped(const qzModuleInstrument& in) { return in.loopLength > kNoLoopBytes * kOneByte; }

// The first entry of the finetune row that is not above the period (glissando).
int32_t SnapToNote(int32_t finetune, int32_t period) {
  // Periods fall along a row, so the first entry not above the period is the nearest note at or
  // above its pitch: in row 0, 400 gives 381.
  const int16_t* row = kModulePeriods[finetune & 15];
  for (int32_t n = 0; n < 36; ++n)
    if (row[n] <= period) return row[n];
  return row[35];
}

// Expects p in 0..63. The default branch serves waveforms 1 and 3: a ramp from 0 to 248 that drops
// to -256 at 32 and climbs to -8.
int32_t Wave(int32_t waveform, int32_t p) {
  switch (waveform & 3) {
    case 0: return p >= 32 ? -kModuleVibratoSine[p & 31] : kModuleVibratoSine[p & 31];
    case 2: return p >= 32 ? -255 : 255;
    default: return p > 31 ? 8 * p - 512 : 8 * p;
  }
}

// Changes the pitch the mixer uses without touching the stored periods, so the caller decides
// whether the change lasts.
void SetStep(const qzModule& m, qzModuleVoice& v, int32_t period) { v.step = ModuleStep(period, m.mixingRate); }

// Rounds just the heard pitch. The callers store the unrounded period, so a slow slide still adds
// up until it reaches the next note.
void SlideStep(const qzModule& m, qzModuleVoice& v, int32_t period) {
  SetStep(m, v, v.glissando != 0 ? SnapToNote(v.finetune, period) : period);
}

// Jumps and loops pass one less than their target, so s can be negative, and a target at or past
// the song length restarts the song.
uint8_t NextSongPosition(const qzModule& m, int32_t s) {
  const int32_t next = s + 1;
  return static_cast<uint8_t>(next < 0 || next >= m.songLength ? 0 : next);
}

void Funk(qzModule& m, qzModuleVoice& v, int32_t& newPosition) {
  // Counts once per row and acts when the counter is a multiple of 8: speed 4 adds 8 and acts on
  // each row, speed 1 adds 5 and acts after eight rows, at 40.
  v.funkCounter += kModuleFunk[(v.glissando >> 4) & 15];
  if (v.funkCounter % 8 != 0) return;
  v.funkCounter = 0;
  const qzModuleInstrument& in = m.instruments[std::clamp(v.instrument, 0, kModuleInstruments)];
  const uint32_t loopBytes = in.loopLength >> kModuleFixedShift;
  v.funkOffset = static_cast<uint32_t>(v.funkOffset + 1) <= loopBytes ? v.funkOffset + 1 : 0;
  const uint32_t loopStartBytes = in.loopStart >> kModuleFixedShift;
  if (loopStartBytes == 0) return;
  // Loop points are held inside the sample at set-up; the last check keeps the write inside it as well.
  const uint32_t at = loopStartBytes + static_cast<uint32_t>(v.funkOffset);
  // Flips the byte in the module's own data, so the change is heard on later passes and stays
  // after ResetModule, which reads the same bytes.
  if (at < (in.length >> kModuleFixedShift)) m.bytes[in.data + at] = static_cast<uint8_t>(~m.bytes[in.data + at]);
  const int64_t moved = static_cast<int64_t>(v.position) + v.funkOffset;
  v.position = static_cast<int32_t>(std::min<int64_t>(moved, std::numeric_limits<int32_t>::max()));
  v.offsetMemory = v.position;
  // ReadRow writes newPosition back at the end of the row; without this the move would be lost.
  newPosition = v.position;
}

// loopState is 0 with no loop, 1 once a start row is set and 2 while repeating. With y = 2 the
// first two visits jump back and the third clears the state and goes on, so the section is heard
// three times.
void PatternLoop(qzModuleVoice& v, int32_t y, int32_t rowRead, int32_t& r, int32_t& s) {
  if (y == 0) {
    // A repeat meets the start mark again; the test keeps the running loop from being taken for a
    // new one.
    if (v.loopState == 0) {
      v.loopState = 1;
      v.loopStartRow = rowRead;
    }
    return;
  }
  if (v.loopState == 0 || v.loopState == 1) v.loopCount = y;
  v.loopState = 2;
  if (v.loopCount > 0) {
    --v.loopCount;
    // ReadRow adds 1 to r, hence one less here. s is lowered as well because a start at row 0
    // makes ReadRow advance the song position, and that has to lead back to the same pattern.
    r = v.loopStartRow - 1;
    s = s - 1;
  } else {
    v.loopCount = 0;
    v.loopState = 0;
  }
}

// Here x picks the command and y is its operand. Commands change the row flow through r and s and
// the sample position through newPosition, all of which ReadRow stores after the effects.
void ExtendedEffect(qzModule& m, qzModuleVoice& v, const qzModuleCell& c, int32_t rowRead, int32_t& r, int32_t& s,
                    int32_t& newPosition) {
  const int32_t y = c.y;
  const bool note = c.period != 0;
  switch (c.x) {
    case 0x0: m.filterOn = (y & 1) == 0 ? 1 : 0; break;
    case 0x1:
    case 0x2:
      // A fine slide happens once, when the row is read. Base period and target both take the new
      // value, so it becomes the voice's resting pitch.
      if (y != 0) {
        v.basePeriod += c.x == 1 ? -y : y;
        v.toneTarget = v.basePeriod;
        SetStep(m, v, v.basePeriod);
      }
      break;
    case 0x3: v.glissando = y; break;
    case 0x4: v.vibratoWaveform = y; break;
    case 0x5:
      if (note) {
        v.finetune = y;
        // The note's period was already looked up with the old finetune, so it is looked up again
        // in the new row.
        v.basePeriod = v.toneTarget = TablePeriod(y, NoteIndex(static_cast<int32_t>(c.period)));
        SetStep(m, v, v.basePeriod);
        newPosition = 0;
      }
      break;
    case 0x6: PatternLoop(v, y, rowRead, r, s); break;
    case 0x7: v.tremoloWaveform = y; break;
    case 0x9:
      v.retriggerInterval = y;
      // The tick that runs right after the row is read takes one count, hence y + 1. With y = 3
      // the sample restarts at ticks 3, 6 and so on, counted from 0, as TickVoice reloads the
      // counter from retriggerInterval.
      v.delayCounter = y + 1;
      newPosition = 0;
      break;
    case 0xA: v.outputVolume = v.volume = std::min(v.volume + y, 63); break;
    case 0xB: v.outputVolume = v.volume = std::max(v.volume - y, 0); break;
    case 0xC: v.cutCounter = y + 1; break;
    case 0xD:
      if (note) {
        // Keeping the old position lets the voice run on until the counter expires and TickVoice
        // moves it to the sample's start. The new note's pitch already applies.
        v.delayCounter = y + 1;
        newPosition = v.position;
      }
      break;
    case 0xE: m.patternDelay = static_cast<uint8_t>(y); break;
    // Shares its field with command 3: the high nibble is the funk speed. Either command replaces
    // the whole field.
    case 0xF: v.glissando = y * 16; break;
    default: break;
  }
}

// Reads the current row into the voices and chooses the next one. r and s start as the current row
// and song position and effects may move them. The outcome is stored after the last voice, so a
// jump in the first voice does not keep the others from playing this row.
void ReadRow(qzModule& m) {
  m.breakRow = 0;
  int32_t r = m.row.load(std::memory_order_relaxed);
  int32_t s = m.songPosition.load(std::memory_order_relaxed);
  const int32_t rowRead = r;
  const uint32_t pattern = m.order[s & 127];
  const qzModuleCell* cells = &m.cells[(static_cast<size_t>(pattern) * kModuleRows + (r & 63)) * kModuleVoices];
  for (int32_t i = 0; i < kModuleVoices; ++i) {
    qzModuleVoice& v = m.voices[i];
    const qzModuleCell& c = cells[i];
    const int32_t P = static_cast<int32_t>(c.period);
    int32_t S = static_cast<int32_t>(c.instrument);
    const int32_t e = c.effect;
    const int32_t xy = c.parameter, x = c.x, y = c.y;
    // Effects can restart, move or keep the sample, so the wanted position is collected here and
    // stored once at the end.
    int32_t newPosition = v.position;
    bool volumeHold = false;
    if (S != 0) v.lastInstrument = S;
    // With these effects, a note without an instrument number plays the last one again at the
    // voice's present volume.
    if (P != 0 && S == 0 && (e == 0 || e == 12 || e == 15)) {
      S = v.lastInstrument;
      volumeHold = true;
    }
    if (P != 0 && e != 3) v.currentPeriod = v.basePeriod;
    // Vibrato from the row before has ended, so the voice returns to its resting pitch. This
    // depends on vibratoSpeed and must come before the clearing below.
    if (P == 0 && v.vibratoSpeed != 0 && e != 4 && e != 6) {
      v.currentPeriod = v.basePeriod;
      SetStep(m, v, v.basePeriod);
    }
    v.flags &= ~kVoiceTonePortamento;
    // These values last for one row. Remembered operands such as toneSpeed, vibratoSpeedMemory and
    // offsetMemory are kept for later rows that give 0.
    v.vibratoSpeed = v.tremoloSpeed = v.volumeSlide = v.slideSpeed = v.arpeggio = 0;
    v.delayCounter = v.retriggerInterval = 0;
    if (S >= 1 && S <= kModuleInstruments) {
      const qzModuleInstrument& in = m.instruments[S];
      if (P != 0) {
        v.pendingInstrument = 0;
        v.instrument = S;
      } else {
        // An instrument number without a note does not cut in at once; HoldInside makes the change
        // when the current loop reaches its end.
        v.pendingInstrument = S;
      }
      // Voice volumes run from 0 to 63, so a file volume of 64 becomes 63.
      if (!volumeHold) v.volume = v.outputVolume = std::min<int32_t>(static_cast<int32_t>(in.volume), 63);
      if (P != 0) {
        v.finetune = static_cast<int32_t>(in.finetune);
        newPosition = 0;
      }
    }
    if (P != 0) {
      v.vibratoPosition = v.tremoloPosition = 0;
      v.notePeriod = P;
      // Under portamento the note is a target to glide to, so the sounding pitch stays.
      if (e != 3 && e != 5) {
        v.basePeriod = v.currentPeriod = v.toneTarget = TablePeriod(v.finetune, NoteIndex(P));
        SetStep(m, v, v.basePeriod);
        newPosition = 0;
      }
    }
    // Runs before this row's effect, so a funk speed set on this row starts to count on the next.
    if ((v.glissando >> 4) != 0) Funk(m, v, newPosition);
    switch (e) {
      case 0x0:
        if (xy != 0) v.arpeggio = xy;
        break;
      case 0x1:
      case 0x2:
        v.slideSpeed = e == 1 ? -xy : xy;
        // Skips the tick that runs right after the row is read, so at speed 6 a slide makes five
        // steps.
        v.flags |= kVoiceSkipPitch;
        break;
      case 0x3:
      case 0x5:
        // Effect 5 goes on with the speed remembered from effect 3 and uses its own operand as a
        // volume slide, where the upward nibble wins over the downward one.
        if (e == 3 && xy != 0) v.toneSpeed = xy;
        if (e == 5) v.volumeSlide = x != 0 ? x : -y;
        if (P != 0) v.toneTarget = TablePeriod(v.finetune, NoteIndex(P));
        if (v.toneSpeed != 0) v.flags |= kVoiceTonePortamento | kVoiceSkipPitch;
        // Cancels the restart that an instrument number with the note asked for above, so the
        // glide goes on inside the sounding sample.
        newPosition = v.position;
        break;
      case 0x4:
      case 0x6:
        if (e == 4) {
          if (y != 0) v.vibratoDepth = y;
          if (x != 0) v.vibratoSpeedMemory = x;
        } else {
          v.volumeSlide = x != 0 ? x : -y;
        }
        v.vibratoSpeed = v.vibratoSpeedMemory;
        v.flags |= kVoiceSkipPitch;
        break;
      case 0x7:
        if (y != 0) v.tremoloDepth2 = 2 * y;
        if (x != 0) v.tremoloSpeedMemory = x;
        v.tremoloSpeed = v.tremoloSpeedMemory;
        break;
      case 0x9:
        if (P != 0) {
          // The operand counts blocks of 256 bytes, so 0x10 starts at byte 4096; the largest,
          // 65280 bytes, still fits the signed position. An operand of 0 repeats the remembered
          // offset.
          const int32_t offset = xy != 0 ? xy * 256 * static_cast<int32_t>(kOneByte) : v.offsetMemory;
          v.offsetMemory = offset;
          newPosition = offset;
        }
        break;
      case 0xA: v.volumeSlide = x != 0 ? x : -y; break;
      case 0xB:
        // The row step below then wraps to row 0 and advances the song from xy - 1 to xy.
        s = xy - 1;
        r = 63;
        break;
      case 0xC: v.volume = std::min(xy, 63); break;
      case 0xD:
        // The nibbles are decimal digits: 0x12 means row 12. A breakRow of 0 stands for no break,
        // so a break to row 0 or past 63 goes through r = 63, which ends the pattern.
        if (xy != 0 && 10 * x + y <= 63) m.breakRow = static_cast<uint8_t>(10 * x + y);
        else r = 63;
        break;
      case 0xE: ExtendedEffect(m, v, c, rowRead, r, s, newPosition); break;
      case 0xF:
        // Operands 1 to 31 are ticks per row, larger ones a tempo: 125 at a mixing rate of 88200
        // gives 5292000 / 3000 = 1764 samples per tick. Zero changes nothing.
        if (xy >= 1 && xy <= 31) {
          m.speed = static_cast<uint8_t>(xy);
        } else if (xy >= 32) {
          m.tempo = static_cast<uint8_t>(xy);
          m.samplesPerTick = (m.mixingRate * 60) / (xy * 24);
        }
        break;
      default: break;
    }
    v.position = newPosition;
  }
  // A break row wins over r but still advances from s, so a jump and a break on the same row
  // combine.
  if (m.breakRow != 0) {
    m.songPosition.store(NextSongPosition(m, s), std::memory_order_relaxed);
    m.row.store(m.breakRow, std::memory_order_relaxed);
  } else {
    // Both r = 63 and r = -1 lead to row 0, where the song position is set from s. For other rows
    // it is left alone, so a loop back to a later row stays in its pattern.
    const int32_t next = ((r + 1) % 64 + 64) % 64;
    m.row.store(static_cast<uint8_t>(next), std::memory_order_relaxed);
    if (next == 0) m.songPosition.store(NextSongPosition(m, s), std::memory_order_relaxed);
  }
}

// Runs on each tick, the one that read the row included. At most one pitch effect acts, in the
// order tested. Volume slide and tremolo follow, and the cut comes after them so that it overrides
// both.
void TickVoice(qzModule& m, qzModuleVoice& v) {
  if (v.flags & kVoiceSkipPitch) {
    v.flags &= ~kVoiceSkipPitch;
  } else if (v.slideSpeed != 0) {
    const int32_t period = std::clamp(v.currentPeriod + v.slideSpeed, kMinPeriod, kMaxPeriod);
    v.currentPeriod = v.basePeriod = period;
    SlideStep(m, v, period);
  } else if (v.flags & kVoiceTonePortamento) {
    // The step is the remaining distance limited to the speed, so it ends exactly on the target:
    // from 428 to 400 at speed 10 it goes 418, 408, 400.
    const int32_t d = std::clamp(v.toneTarget - v.currentPeriod, -v.toneSpeed, v.toneSpeed);
    if (v.toneTarget - v.currentPeriod != 0) {
      const int32_t period = std::clamp(v.currentPeriod + d, kMinPeriod, kMaxPeriod);
      v.currentPeriod = v.basePeriod = period;
      SlideStep(m, v, period);
    }
  } else if (v.arpeggio != 0) {
    // tickCounter runs down: at speed 6 a row sees 5, 4, 3, 2, 1, 0, which plays low nibble, high
    // nibble and plain note, twice. The last tick has 0 and so leaves the voice on the plain note.
    const int32_t t = m.tickCounter % 3;
    const int32_t add = t == 0 ? 0 : t == 1 ? (v.arpeggio >> 4) : (v.arpeggio & 15);
    SetStep(m, v, TablePeriod(v.finetune, std::min(NoteIndex(v.notePeriod) + add, 35)));
  } else if (v.vibratoSpeed != 0) {
    // Swings around basePeriod, which is not changed, so the pitch does not drift. At the sine's
    // peak of 255, depth 4 moves the period by 1020 >> 7 = 7.
    const int32_t p = v.vibratoPosition;
    v.vibratoPosition = (p + v.vibratoSpeed) % 64;
    const int32_t period = std::clamp(v.basePeriod + ((Wave(v.vibratoWaveform, p) * v.vibratoDepth) >> 7), kMinPeriod,
                                      kMaxPeriod);
    SetStep(m, v, period);
    v.currentPeriod = period;
  }
  if (v.volumeSlide != 0) v.volume = std::clamp(v.volume + v.volumeSlide, 0, 63);
  v.outputVolume = v.volume;
  // Changes outputVolume alone, so the voice's own volume returns when the effect ends. At the
  // peak, an operand depth of 4 is stored as 8 and adds 4080 >> 8 = 15.
  if (v.tremoloSpeed != 0) {
    const int32_t p = v.tremoloPosition;
    v.tremoloPosition = (p + v.tremoloSpeed) % 64;
    v.outputVolume = std::clamp(v.volume + ((Wave(v.tremoloWaveform, p) * v.tremoloDepth2 * 2) >> 8), 0, 63);
  }
  if (v.cutCounter != 0 && --v.cutCounter == 0) v.volume = v.outputVolume = 0;
  // Serves delay and retrigger alike: a delayed note has a retriggerInterval of 0 and so fires
  // once.
  if (v.delayCounter != 0 && --v.delayCounter == 0) {
    v.position = 0;
    v.delayCounter = v.retriggerInterval;
  }
}

// Keeps a looped voice inside its loop; false when the voice has fallen silent.
bool HoldInside(qzModule& m, qzModuleVoice& v) {
  const qzModuleInstrument* in = &m.instruments[v.instrument];
  if (!Looped(*in)) {
    if (static_cast<uint32_t>(v.position) >= in->length) {
      // A position of -1 marks the voice as silent; the mixer passes it over until a row or the
      // delay counter sets a new position.
      v.position = -1;
      return false;
    }
    return true;
  }
  if (static_cast<uint32_t>(v.position) < in->loopEnd) return true;
  // The loop's end is where a waiting instrument takes over, at the position reached so far.
  if (v.pendingInstrument != 0) {
    v.instrument = v.pendingInstrument;
    v.pendingInstrument = 0;
    in = &m.instruments[v.instrument];
  }
  if (!Looped(*in)) {
    // The new instrument plays once: go back by the old loop and let its own length decide.
    if (static_cast<uint32_t>(v.position) >= in->length) {
      v.position = -1;
      return false;
    }
    return true;
  }
  // The overshoot is carried into the loop to keep the pitch steady: start 100, length 50 and
  // position 153 give 103. The modulo also covers steps longer than the loop.
  if (static_cast<uint32_t>(v.position) >= in->loopEnd)
    v.position = static_cast<int32_t>(in->loopStart +
                                      (static_cast<uint32_t>(v.position) - in->loopStart) % in->loopLength);
  return true;
}

// A voice plays on without its loop or end check while its position stays below this bound.
uint32_t PlayBound(const qzModuleInstrument& in) { return Looped(in) ? in.loopEnd : in.length; }

// One voice as the mixing loop sees it: a silent voice reads a zero byte with no step and no gain.
struct MixLane {
  const int8_t* data;
  uint32_t position;
  uint32_t step;
  int32_t gain1, gain2;
};

// Gives a silent lane something to read at position 0, so MixLanes needs no test per voice.
const int8_t kSilentByte = 0;

// Writes n sums of the four lanes (one sum when mono), their positions known to stay inside their samples for all
// n fetches, so the loop has no check and no clamp.
template <bool kMono>
void MixLanes(MixLane (&lanes)[kModuleVoices], int32_t n, int32_t* sum1, int32_t* sum2) {
  // Working copies that are not written back: MixVoices computes the new positions from the lanes'
  // starting values.
  uint32_t p0 = lanes[0].position, p1 = lanes[1].position, p2 = lanes[2].position, p3 = lanes[3].position;
  const uint32_t s0 = lanes[0].step, s1 = lanes[1].step, s2 = lanes[2].step, s3 = lanes[3].step;
  const int8_t *d0 = lanes[0].data, *d1 = lanes[1].data, *d2 = lanes[2].data, *d3 = lanes[3].data;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t a = d0[p0 >> kModuleFixedShift], b = d1[p1 >> kModuleFixedShift];
    const int32_t c = d2[p2 >> kModuleFixedShift], d = d3[p3 >> kModuleFixedShift];
    p0 += s0;
    p1 += s1;
    p2 += s2;
    p3 += s3;
    // At full volume and pan the sum stays within 4 * 128 * 63 * 255 = 8225280, far inside 32
    // bits.
    sum1[k] = a * lanes[0].gain1 + b * lanes[1].gain1 + c * lanes[2].gain1 + d * lanes[3].gain1;
    if constexpr (!kMono) sum2[k] = a * lanes[0].gain2 + b * lanes[1].gain2 + c * lanes[2].gain2 + d * lanes[3].gain2;
  }
}

// Mixes n samples of the four voices into the sums: all voices together in runs up to the first loop end or sample
// end among them, the loops and ends handled between runs. The voices' steps, volumes and pans hold for the n.
void MixVoices(qzModule& m, bool mono, int32_t n, int32_t* sum1, int32_t* sum2) {
  const auto* bytes = reinterpret_cast<const int8_t*>(m.bytes.data());
  MixLane lanes[kModuleVoices];
  // Each pass mixes a run in which no voice needs its bound handled, then moves the positions.
  // HoldInside leaves each sounding voice below its bound, so a run is at least 1 and the loop
  // ends.
  for (int32_t done = 0; done < n;) {
    int64_t run = n - done;
    for (int32_t i = 0; i < kModuleVoices; ++i) {
      qzModuleVoice& v = m.voices[i];
      MixLane& lane = lanes[i];
      if (v.position < 0 || !HoldInside(m, v)) {
        lane = {&kSilentByte, 0, 0, 0, 0};
        continue;
      }
      // Looked up after HoldInside, which may have switched the voice to its waiting instrument.
      const qzModuleInstrument& in = m.instruments[v.instrument];
      lane.data = bytes + in.data;
      lane.position = static_cast<uint32_t>(v.position);
      lane.step = static_cast<uint32_t>(v.step);
      // Pan 255 puts a voice wholly into the first sum and pan 0 wholly into the second.
      lane.gain1 = mono ? v.outputVolume : v.outputVolume * v.pan;
      lane.gain2 = mono ? 0 : v.outputVolume * (255 - v.pan);
      // The fetches left before the position reaches the bound (it is below it after HoldInside).
      if (lane.step != 0)
        run = std::min<int64_t>(run, (static_cast<int64_t>(PlayBound(in) - lane.position) + lane.step - 1) / lane.step);
    }
    // The run is rounded up: with 10 units left and a step of 4 there are three fetches, at 0, 4
    // and 8.
    const int32_t count = static_cast<int32_t>(run);
    if (mono) MixLanes<true>(lanes, count, sum1 + done, nullptr);
    else MixLanes<false>(lanes, count, sum1 + done, sum2 + done);
    for (int32_t i = 0; i < kModuleVoices; ++i) {
      qzModuleVoice& v = m.voices[i];
      // A silent lane would compute to position 0 here and so restart its voice.
      if (v.position < 0) continue;
      // Every fetch but a voice's last inside its bound leaves the position in the sample; only that last one can
      // pass the 18.14 range, where the position holds at its largest value.
      const int64_t next = static_cast<int64_t>(lanes[i].position) + run * lanes[i].step;
      v.position = static_cast<int32_t>(std::min<int64_t>(next, std::numeric_limits<int32_t>::max()));
    }
    done += count;
  }
}

// The two stages of the low-pass filter over one output channel, in place: the filter memory stays in registers
// for the run.
struct FilterChain {
  float in1, out1, in2, out2;
  // Each stage adds b times the sum of the present and previous input to a times its previous
  // output, and the second stage filters the first one's result. Both stages' state has to carry
  // over from run to run for the output to be continuous.
  float Step(float x, float a, float b) {
    const float y1 = b * (x + in1) + a * out1;
    in1 = x;
    out1 = y1;
    const float y2 = b * (y1 + in2) + a * out2;
    in2 = y1;
    out2 = y2;
    return y2;
  }
};

// FilterStereo uses the same four slots in the same order, so a change here has to be made there
// too.
FilterChain LoadChain(const float* mem) { return {mem[0], mem[1], mem[2], mem[3]}; }

void SaveChain(const FilterChain& f, float* mem) {
  mem[0] = f.in1;
  mem[1] = f.out1;
  mem[2] = f.in2;
  mem[3] = f.out2;
}

int32_t Clip16(int32_t v) { return std::clamp(v, -32768, 32767); }

#if defined(__SSE2__)
// Both channels' filter chains side by side in the two low lanes: the same single-precision operations in the same
// order as FilterChain, so the same results, with half the instructions. The pack saturates to the 16-bit range,
// which is the clip.
void FilterStereo(qzModule& m, int32_t n, int32_t* sum1, int32_t* sum2) {
  const float(&mem)[2][4] = m.filterMemory;
  __m128 in1 = _mm_setr_ps(mem[0][0], mem[1][0], 0, 0), out1 = _mm_setr_ps(mem[0][1], mem[1][1], 0, 0);
  __m128 in2 = _mm_setr_ps(mem[0][2], mem[1][2], 0, 0), out2 = _mm_setr_ps(mem[0][3], mem[1][3], 0, 0);
  const __m128 a = _mm_set1_ps(m.filterA), b = _mm_set1_ps(m.filterB);
  for (int32_t k = 0; k < n; ++k) {
    const __m128i sums = _mm_unpacklo_epi32(_mm_cvtsi32_si128(sum1[k]), _mm_cvtsi32_si128(sum2[k]));
    // The same shift as in the scalar path: it takes most of the pan factor back out of the sums.
    const __m128 x = _mm_cvtepi32_ps(_mm_srai_epi32(sums, 7));
    const __m128 y1 = _mm_add_ps(_mm_mul_ps(b, _mm_add_ps(x, in1)), _mm_mul_ps(a, out1));
    in1 = x;
    out1 = y1;
    const __m128 y2 = _mm_add_ps(_mm_mul_ps(b, _mm_add_ps(y1, in2)), _mm_mul_ps(a, out2));
    in2 = y1;
    out2 = y2;
    // Converts by truncating toward zero, as the scalar path's cast does, before packing to 16
    // bits.
    const __m128i clipped = _mm_packs_epi32(_mm_cvttps_epi32(y2), _mm_setzero_si128());
    // Pairing each 16-bit value with itself and shifting right by 16 gives the sign-extended
    // 32-bit samples back.
    const __m128i wide = _mm_srai_epi32(_mm_unpacklo_epi16(clipped, clipped), 16);
    sum1[k] = _mm_cvtsi128_si32(wide);
    sum2[k] = _mm_cvtsi128_si32(_mm_shuffle_epi32(wide, 1));
  }
  float lanes[4][4];
  _mm_storeu_ps(lanes[0], in1);
  _mm_storeu_ps(lanes[1], out1);
  _mm_storeu_ps(lanes[2], in2);
  _mm_storeu_ps(lanes[3], out2);
  // Each register holds one quantity for both channels, while the memory keeps one channel's four
  // quantities together, so the indices swap.
  for (int32_t c = 0; c < 2; ++c)
    for (int32_t i = 0; i < 4; ++i) m.filterMemory[c][i] = lanes[i][c];
}
#endif

// Turns n mixed sums into clipped output samples, in place: shifted (stereo) or taken whole (mono, one sum for
// both channels), filtered while the filter is on.
void FinishSums(qzModule& m, bool mono, int32_t n, int32_t* sum1, int32_t* sum2) {
  const float a = m.filterA, b = m.filterB;
  // Mono gains hold no pan, so four voices reach at most 4 * 128 * 63 = 32256 and need no shift.
  // In stereo, two voices at pan 255 reach 4112640, which is 32130 after the shift by 7.
  if (mono) {
    if (m.filterOn) {
      FilterChain f = LoadChain(m.filterMemory[0]);
      for (int32_t k = 0; k < n; ++k) sum1[k] = Clip16(static_cast<int32_t>(f.Step(static_cast<float>(sum1[k]), a, b)));
      SaveChain(f, m.filterMemory[0]);
    } else {
      for (int32_t k = 0; k < n; ++k) sum1[k] = Clip16(sum1[k]);
    }
    return;
  }
  if (m.filterOn) {
#if defined(__SSE2__)
    FilterStereo(m, n, sum1, sum2);
#else
    FilterChain l = LoadChain(m.filterMemory[0]), r = LoadChain(m.filterMemory[1]);
    for (int32_t k = 0; k < n; ++k) {
      sum1[k] = Clip16(static_cast<int32_t>(l.Step(static_cast<float>(sum1[k] >> 7), a, b)));
      sum2[k] = Clip16(static_cast<int32_t>(r.Step(static_cast<float>(sum2[k] >> 7), a, b)));
    }
    SaveChain(l, m.filterMemory[0]);
    SaveChain(r, m.filterMemory[1]);
#endif
  } else {
    for (int32_t k = 0; k < n; ++k) {
      sum1[k] = Clip16(sum1[k] >> 7);
      sum2[k] = Clip16(sum2[k] >> 7);
    }
  }
}

void Store16(uint8_t* p, int32_t v) {
  const int16_t s = static_cast<int16_t>(v);
  std::memcpy(p, &s, 2);
}

void Store8(uint8_t* p, int32_t v) { *p = static_cast<uint8_t>(static_cast<int8_t>(v)); }

// Writes n clipped samples (L in left, R in right; mono passes the same array twice) in the output variant.
// n is even for the variants that average pairs.
void StoreOutput(int32_t variant, const int32_t* left, const int32_t* right, int32_t n, uint8_t*& out1, uint8_t*& out2,
                 size_t stride) {
  // Works on copies of the output pointers and hands them back advanced, so the next chunk
  // continues where this one stopped.
  uint8_t* o1 = out1;
  uint8_t* o2 = out2;
  const auto next = [&] {
    o1 += stride;
    if (o2 != nullptr) o2 += stride;
  };
  // Variants 4 to 7 average two mixed samples into one frame, odd variants write both outputs, and
  // 2, 3, 6 and 7 store 16-bit samples.
  switch (variant) {
    case 7:
      for (int32_t k = 0; k < n; k += 2, next()) {
        // Multiplying by 256 and shifting by 9 halves the sum, rounding down: 100 and 103 give
        // 101. The 8-bit variants shift by 8 more to keep the high byte.
        Store16(o1, ((left[k] + left[k + 1]) * 256) >> 9);
        Store16(o2, ((right[k] + right[k + 1]) * 256) >> 9);
      }
      break;
    case 6:
      for (int32_t k = 0; k < n; k += 2, next())
        Store16(o1, ((left[k] + right[k] + left[k + 1] + right[k + 1]) * 256) >> 10);
      break;
    case 5:
      for (int32_t k = 0; k < n; k += 2, next()) {
        Store8(o1, ((left[k] + left[k + 1]) * 256) >> 17);
        Store8(o2, ((right[k] + right[k + 1]) * 256) >> 17);
      }
      break;
    case 4:
      for (int32_t k = 0; k < n; k += 2, next())
        Store8(o1, ((left[k] + right[k] + left[k + 1] + right[k + 1]) * 256) >> 18);
      break;
    case 3:
      for (int32_t k = 0; k < n; ++k, next()) {
        Store16(o1, (left[k] * 256) >> 8);
        Store16(o2, (right[k] * 256) >> 8);
      }
      break;
    case 2:
      for (int32_t k = 0; k < n; ++k, next()) Store16(o1, ((left[k] + right[k]) * 256) >> 9);
      break;
    case 1:
      for (int32_t k = 0; k < n; ++k, next()) {
        Store8(o1, (left[k] * 256) >> 16);
        Store8(o2, (right[k] * 256) >> 16);
      }
      break;
    default:
      for (int32_t k = 0; k < n; ++k, next()) Store8(o1, (((left[k] + right[k]) / 2) * 256) >> 16);
      break;
  }
  out1 = o1;
  out2 = o2;
}

// Mixed samples per pass; even, so that no averaged pair straddles two passes.
constexpr int32_t kMixChunk = 1024;

}  // namespace

// Gives the fixed-point distance a voice moves per mixed sample; a longer period means a smaller
// step. Period 428 at 88200 has a divisor of 754992 and a step of 1553. A period or divisor that
// is not positive gives 0, which holds the voice on one byte.
int32_t ModuleStep(int32_t period, int32_t mixingRate) {
  if (period <= 0) return 0;
  const int64_t divisor = (static_cast<int64_t>(period) * mixingRate) / 50;
  if (divisor <= 0) return 0;
  return static_cast<int32_t>(1172874197LL / divisor);
}

// Returns 0 for bytes that cannot be played, which InitModule uses as its test. The header length
// is checked first because counting the patterns reads the order table. The patterns have to be
// complete; sample data may be cut short.
size_t ModuleStateSize(std::span<const uint8_t> bytes) {
  if (bytes.size() < kModuleHeaderBytes) return 0;
  const uint64_t patterns = PatternCountOf(bytes);
  if (patterns * kModulePatternBytes + kModuleHeaderBytes > bytes.size()) return 0;
  return sizeof(qzModule) + patterns * kModuleRows * kModuleVoices * sizeof(qzModuleCell);
}

// Rebuilds the whole play state from the bytes kept in the module, so it can be called again to
// restart the song. It relies on bytes and an output rate that passed InitModule's checks.
void ResetModule(qzModule& m) {
  const std::span<const uint8_t> b(m.bytes);
  std::memset(m.name, 0, sizeof m.name);
  std::memcpy(m.name, b.data(), 20);
  m.patternCount = static_cast<uint16_t>(PatternCountOf(b));
  // The order table has 128 entries: a song length outside 1..128 would walk past it.
  m.songLength = static_cast<uint16_t>(std::clamp<uint32_t>(b[950], 1, 128));
  for (int32_t i = 0; i < kModuleVoices; ++i) {
    m.voices[i] = qzModuleVoice{};
    m.voices[i].pan = (i == 1 || i == 2) ? 255 : 0;
  }
  // RenderModule mixes two samples per output frame, so steps and tick lengths are worked out for
  // the doubled rate.
  m.mixingRate = 2 * m.outputRate;
  const double k = std::atan(2.0 * std::numbers::pi * 2000.0 / m.outputRate);
  const double a = (1.0 - k) / (1.0 + k);
  m.filterA = static_cast<float>(a);
  // With b as half of 1 - a, a constant input passes at full strength. At 44100, a is about 0.565
  // and b about 0.217.
  m.filterB = static_cast<float>((1.0 - a) * 0.5);
  std::memset(m.filterMemory, 0, sizeof m.filterMemory);
  uint64_t data = kModuleHeaderBytes + static_cast<uint64_t>(m.patternCount) * kModulePatternBytes;
  m.instruments[0] = qzModuleInstrument{};
  for (int32_t i = 1; i <= kModuleInstruments; ++i) {
    const uint8_t* h = &b[20 + 30 * (i - 1)];
    qzModuleInstrument& in = m.instruments[i];
    in = qzModuleInstrument{};
    std::memcpy(in.name, h, 22);
    uint32_t length = Be16(h + 22) * 2;
    in.finetune = h[24] & 15;
    in.volume = h[25];
    uint32_t loopStart = Be16(h + 26) * 2;
    uint32_t loopLength = Be16(h + 28) * 2;
    in.data = static_cast<uint32_t>(std::min<uint64_t>(data, b.size()));
    // A file that ends early still loads, with the sample cut to the bytes present. The running
    // offset below moves on by the declared length, so it does not depend on the cut.
    length = static_cast<uint32_t>(std::min<uint64_t>(length, b.size() - in.data));
    data += Be16(h + 22) * 2;
    // Loop points are held inside the sample as cut, so no loop reads or writes past the bytes.
    if (loopStart >= length) {
      loopStart = 0;
      loopLength = 0;
    } else {
      loopLength = std::min(loopLength, length - loopStart);
    }
    // The longest sample, 65535 words or 131070 bytes, becomes 2147450880 in 18.14 form and just
    // fits the voices' signed position.
    in.length = length * kOneByte;
    in.loopStart = loopStart * kOneByte;
    in.loopLength = loopLength * kOneByte;
    in.loopEnd = in.loopStart + in.loopLength;
  }
  std::memcpy(m.order, &b[952], 128);
  m.cells.resize(static_cast<size_t>(m.patternCount) * kModuleRows * kModuleVoices);
  for (size_t i = 0; i < m.cells.size(); ++i) {
    // The instrument number is split over two bytes: hex 11 AC 2C 20 gives period 428, instrument
    // 18, effect 12 and parameter 32.
    const uint8_t* p = &b[kModuleHeaderBytes + 4 * i];
    qzModuleCell& c = m.cells[i];
    c.period = (p[0] & 15u) * 256u + p[1];
    c.instrument = (p[0] & 0xF0u) + (p[2] >> 4);
    c.effect = p[2] & 15;
    c.parameter = p[3];
    c.x = p[3] >> 4;
    c.y = p[3] & 15;
  }
  m.speed = 6;
  m.tempo = 125;
  m.songPosition.store(0, std::memory_order_relaxed);
  m.row.store(0, std::memory_order_relaxed);
  m.samplesPerTick = m.mixingRate / 50;
  // The first tick comes one tick length into the output, and the tickCounter of 0 makes that tick
  // read the first row.
  m.sampleCounter = 0;
  m.tickCounter = m.patternDelay = m.breakRow = m.filterOn = 0;
  m.pendingFlag.store(false, std::memory_order_relaxed);
}

int InitModule(qzModule& m, std::vector<uint8_t> bytes, int32_t outputRate) {
  // Tested before anything is stored, so refused bytes leave the module as it was. ResetModule
  // divides by the rate, hence the check on it.
  if (ModuleStateSize(bytes) == 0 || outputRate <= 0) return kErrUnknownMusicFormat;
  m.bytes = std::move(bytes);
  m.outputRate = outputRate;
  ResetModule(m);
  return kOk;
}

// The position and row are stored first and the flag last with release order, so a thread that
// sees the flag in ApplyPendingModulePosition sees both values too.
void RequestModulePosition(qzModule& m, int32_t value) {
  m.pendingSongPosition.store(static_cast<uint8_t>(value & 255), std::memory_order_relaxed);
  m.pendingRow.store(0, std::memory_order_relaxed);
  m.pendingFlag.store(true, std::memory_order_release);
}

void ApplyPendingModulePosition(qzModule& m) {
  // Taking the flag also clears it, so a request is applied once. The tick counter is left alone:
  // the row now playing finishes its ticks before the new one is read.
  if (!m.pendingFlag.exchange(false, std::memory_order_acquire)) return;
  const uint8_t s = m.pendingSongPosition.load(std::memory_order_relaxed);
  m.songPosition.store(s < m.songLength ? s : 0, std::memory_order_relaxed);
  m.row.store(m.pendingRow.load(std::memory_order_relaxed) & 63, std::memory_order_relaxed);
}

// A row lasts as many ticks as the speed. The counter is loaded after ReadRow so that a new speed
// holds for its own row. During a pattern delay no row is read and the voices' effects run on for
// another row's length.
void RunModuleTick(qzModule& m) {
  if (m.tickCounter == 0) {
    if (m.patternDelay != 0) --m.patternDelay;
    else ReadRow(m);
    m.tickCounter = m.speed;
  }
  --m.tickCounter;
  for (qzModuleVoice& v : m.voices) TickVoice(m, v);
}

void RenderModule(qzModule& m, uint8_t* out1, uint8_t* out2, size_t strideBytes, int32_t frames, int32_t bits,
                  int32_t channels) {
  // 8 or 16 bits with one or two channels give variants 4 to 7, the ones that average pairs:
  // 16-bit stereo is 4 + 2 + 2 - 1 = 7.
  const int32_t variant = (((bits >> 3) * 2 + 2 + channels - 1) % 8 + 8) % 8;
  const bool mono = (variant & 1) == 0;
  int32_t sum1[kMixChunk];
  int32_t sum2[kMixChunk];
  const int64_t mixed = 2 * static_cast<int64_t>(std::max(frames, 0));
  for (int64_t start = 0; start < mixed; start += kMixChunk) {
    const int32_t length = static_cast<int32_t>(std::min<int64_t>(kMixChunk, mixed - start));
    // Between two ticks nothing changes a voice's step, volume or pan: the voices are mixed in runs up to the next
    // tick, the sums finished in a separate pass.
    for (int32_t done = 0; done < length;) {
      // The counter is kept in the module, so ticks keep their spacing however the output is
      // divided into calls.
      if (m.sampleCounter >= m.samplesPerTick) {
        m.sampleCounter -= m.samplesPerTick;
        RunModuleTick(m);
      }
      const int64_t untilTick = static_cast<int64_t>(m.samplesPerTick) - m.sampleCounter;
      // With 1700 of 1764 samples counted, the run is 64. The lower bound of 1 moves the loop on
      // even when a faster tempo leaves the counter past the new tick length.
      const int32_t run = static_cast<int32_t>(std::clamp<int64_t>(untilTick, 1, length - done));
      m.sampleCounter += run;
      MixVoices(m, mono, run, sum1 + done, sum2 + done);
      FinishSums(m, mono, run, sum1 + done, sum2 + done);
      done += run;
    }
    StoreOutput(variant, sum1, mono ? sum1 : sum2, length, out1, out2, strideBytes);
  }
}
