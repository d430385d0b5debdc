// The replayer's set-up, timing, mixer and effects on small modules built here.
#include "sound/module_replayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "base/error_codes.h"
#include "module_fixture.h"

namespace {

// The 48000 Hz output is mixed at 96000 Hz, two mixed samples per frame, which is why the step
// checks below pass 96000. A failed set-up is only reported by EXPECT, and the caller still gets
// the module.
std::unique_ptr<qzModule> Open(const std::vector<uint8_t>& bytes) {
  auto m = std::make_unique<qzModule>();
  EXPECT_EQ(InitModule(*m, bytes, 48000), kOk);
  return m;
}

// Renders frames frames in the engine's layout (interleaved 16-bit stereo).
std::vector<int16_t> Render(qzModule& m, int frames) {
  std::vector<int16_t> out(2 * static_cast<size_t>(frames));
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  // Left starts at byte 0 and right at byte 2 of each 4-byte frame, so `out` holds L, R, L, R and
  // frame f is found at out[2 * f] and out[2 * f + 1].
  RenderModule(m, p, p + 2, 4, frames, 16, 2);
  return out;
}

TEST(ModuleReplayer, Period428StepsBy1427AtNinetySixKilohertz) {
  // Steps carry 14 fractional bits, like the instrument lengths checked below: 1427 / 16384 moves
  // about 0.087 sample bytes per mixed sample. Periods of zero or less give step 0.
  EXPECT_EQ(ModuleStep(428, 96000), 1427);
  EXPECT_EQ(ModuleStep(0, 96000), 0);
  EXPECT_EQ(ModuleStep(-5, 96000), 0);
}

TEST(ModuleReplayer, ThePatternCountComesFromTheHighestOrderEntry) {
  ModuleBytes mb;
  mb.header[952 + 100] = 5;  // beyond the song length, still counted
  mb.Patterns(6);
  mb.Instrument(1, Constant(8, 1), 64);
  auto m = Open(mb.Bytes());
  EXPECT_EQ(m->patternCount, 6);
  // Sample bytes begin behind the 1084-byte header and all six patterns, here at byte 7228. The
  // state needs 3072 bytes per pattern, three times the 1024 the file holds.
  EXPECT_EQ(m->instruments[1].data, 1084u + 6 * 1024);
  EXPECT_EQ(ModuleStateSize(mb.Bytes()), sizeof(qzModule) + 6 * 3072);
}

TEST(ModuleReplayer, AFileShorterThanItsPatternsIsRefused) {
  ModuleBytes mb;
  mb.header[952] = 3;
  mb.Patterns(3);
  std::vector<uint8_t> bytes = mb.Bytes();
  // Order entry 3 calls for patterns 0 to 3, which with the header take 5180 bytes, and only 4155
  // remain. A refused file has state size 0 as well as the error code from InitModule.
  bytes.resize(1084 + 3 * 1024 - 1);
  EXPECT_EQ(ModuleStateSize(bytes), 0u);
  qzModule m;
  EXPECT_EQ(InitModule(m, bytes, 48000), kErrUnknownMusicFormat);
  EXPECT_EQ(InitModule(m, std::vector<uint8_t>(100, 0), 48000), kErrUnknownMusicFormat);
}

TEST(ModuleReplayer, ASampleIsCutAtTheFileEndAndLoopsAreHeldInsideIt) {
  ModuleBytes mb;
  mb.Instrument(1, Constant(100, 1), 64, 40, 200);  // the loop reaches past the sample
  mb.Instrument(2, Constant(20, 1), 64, 60, 10);    // starts behind the bytes present
  mb.Instrument(3, Constant(20, 1), 64);
  std::vector<uint8_t> bytes = mb.Bytes();
  // The samples lie one after the other, 140 bytes in all, so the 110 left are handed out in
  // instrument order: 100, 10 and 0. The second loop starts at 60, outside its 10 bytes, and ends
  // up with length 0.
  bytes.resize(bytes.size() - 30);  // instrument 3 loses 20, instrument 2 loses 10
  auto m = Open(bytes);
  EXPECT_EQ(m->instruments[1].length, 100u << 14);
  EXPECT_EQ(m->instruments[1].loopStart, 40u << 14);
  EXPECT_EQ(m->instruments[1].loopEnd, 100u << 14);
  EXPECT_EQ(m->instruments[2].length, 10u << 14);
  EXPECT_EQ(m->instruments[2].loopLength, 0u);
  EXPECT_EQ(m->instruments[3].length, 0u);
}

TEST(ModuleReplayer, TheFirstTickComesAfter1920MixedSamplesAndTheFirstRenderIsSilent) {
  ModuleBytes mb;
  mb.Instrument(1, Constant(64, 127), 64, 0, 64);
  mb.Cell(0, 0, 1, 428, 1, 0, 0);
  auto m = Open(mb.Bytes());
  std::vector<int16_t> a = Render(*m, 960);
  for (int16_t v : a) ASSERT_EQ(v, 0);
  EXPECT_EQ(m->row.load(), 0);
  // Frame 961 is where the first tick runs. It reads row 0 and at once moves `row` on, so `row`
  // names the next row to read and not the one sounding.
  std::vector<int16_t> b = Render(*m, 1);
  EXPECT_EQ(m->row.load(), 1);
  // One voice, volume 64 played as 63, byte 127, pan 255: L = 127 x 63 x 255 >> 7 = 15939, R = 0.
  EXPECT_EQ(b[0], 15939);
  EXPECT_EQ(b[1], 0);
}

TEST(ModuleReplayer, VoicesOneAndTwoSoundLeftAndZeroAndThreeRight) {
  ModuleBytes mb;
  mb.Instrument(1, Constant(64, 100), 32, 0, 64);
  for (int v = 0; v < 4; ++v) {
    ModuleBytes one = mb;
    one.Cell(0, 0, v, 428, 1, 0, 0);
    auto m = Open(one.Bytes());
    // Index 961 is the second frame after the first tick. Volume 32 is used unchanged, unlike 64,
    // which plays as 63: 100 x 32 x 255 >> 7 = 6375 on the sounding side.
    std::vector<int16_t> out = Render(*m, 962);
    const bool left = v == 1 || v == 2;
    EXPECT_EQ(out[2 * 961], left ? (100 * 32 * 255) >> 7 : 0) << v;
    EXPECT_EQ(out[2 * 961 + 1], left ? 0 : (100 * 32 * 255) >> 7) << v;
  }
}

TEST(ModuleReplayer, ARowLastsSixTicksOf1920MixedSamplesAtSpeedSixAndTempo125) {
  ModuleBytes mb;
  auto m = Open(mb.Bytes());
  // The silent 960 frames and rows 0 to 9 (57600 frames) pass first; the one extra frame starts
  // row 10. The 5759 frames after it finish that row, and one more starts row 11.
  Render(*m, 960 + 10 * 6 * 960 + 1);  // into the ticks of row 10
  EXPECT_EQ(m->row.load(), 11);        // the next row to read
  Render(*m, 6 * 960 - 1);
  EXPECT_EQ(m->row.load(), 11);
  Render(*m, 1);
  EXPECT_EQ(m->row.load(), 12);
}

TEST(ModuleReplayer, TheSongContinuesAtPositionZeroAfterItsLastPosition) {
  ModuleBytes mb;
  mb.header[950] = 2;
  mb.header[953] = 1;
  mb.Patterns(2);
  auto m = Open(mb.Bytes());
  // Calling the ticks directly skips the mixer and the silent lead-in, so 64 rows of six ticks are
  // exactly one pattern.
  for (int t = 0; t < 64 * 6; ++t) RunModuleTick(*m);
  EXPECT_EQ(m->songPosition.load(), 1);
  for (int t = 0; t < 64 * 6; ++t) RunModuleTick(*m);
  EXPECT_EQ(m->songPosition.load(), 0);
  EXPECT_EQ(m->row.load(), 0);
}

struct FlowCase {
  // It becomes the suffix of the test name, so it must be unique and made of letters and digits.
  const char* name;
  int effect, param;
  int songLength;
  int wantPosition, wantRow;  // after the row that holds the effect (row 0 of position 0)
};

class ModuleFlow : public testing::TestWithParam<FlowCase> {};

TEST_P(ModuleFlow, JumpsAndBreaksLandInsideTheSong) {
  const FlowCase& c = GetParam();
  ModuleBytes mb;
  mb.header[950] = static_cast<uint8_t>(c.songLength);
  mb.Cell(0, 0, 0, 0, 0, c.effect, c.param);
  auto m = Open(mb.Bytes());
  // One tick is enough, because the first tick of a row reads its cells and already settles which
  // row comes next.
  RunModuleTick(*m);
  EXPECT_EQ(m->songPosition.load(), c.wantPosition);
  EXPECT_EQ(m->row.load(), c.wantRow);
}

// The parameter of D is read as two decimal digits: 0x32 means row 32, while 0x99 means 99, past
// row 63, and becomes row 0. Song length 0 counts as 1 and 255 as 128, so position 0x80 (128)
// falls back to 0 and 0x7F (127) is the last one kept.
INSTANTIATE_TEST_SUITE_P(Cases, ModuleFlow,
                         testing::Values(FlowCase{"B00", 0xB, 0x00, 4, 0, 0}, FlowCase{"B02", 0xB, 0x02, 4, 2, 0},
                                         FlowCase{"BFFPastTheSong", 0xB, 0xFF, 4, 0, 0},
                                         FlowCase{"B05PastTheSong", 0xB, 0x05, 4, 0, 0},
                                         FlowCase{"D32", 0xD, 0x32, 4, 1, 32}, FlowCase{"D00", 0xD, 0x00, 4, 1, 0},
                                         FlowCase{"D99IsOutOfRange", 0xD, 0x99, 4, 1, 0},
                                         FlowCase{"SongLengthZeroIsOne", 0xB, 0x01, 0, 0, 0},
                                         FlowCase{"SongLength255IsHeldTo128", 0xB, 0x80, 255, 0, 0},
                                         FlowCase{"SongLength255Keeps127", 0xB, 0x7F, 255, 127, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ModuleReplayer, ARequestedPositionPastTheSongPlaysPositionZero) {
  ModuleBytes mb;
  mb.header[950] = 3;
  auto m = Open(mb.Bytes());
  // With positions 0 to 2 in the song, 0x102 lands on 2, its low byte, while 7 is out of range and
  // lands on 0. The request takes effect through ApplyPendingModulePosition.
  RequestModulePosition(*m, 0x102);
  ApplyPendingModulePosition(*m);
  EXPECT_EQ(m->songPosition.load(), 2);
  RequestModulePosition(*m, 7);
  ApplyPendingModulePosition(*m);
  EXPECT_EQ(m->songPosition.load(), 0);
}

// Volume, period and step of voice 0 after each tick of row 0 at speed 6.
struct Trace {
  std::vector<int32_t> volume, period, step;
};

// Each entry is taken after its tick has run, so entry 0 already shows what the first tick did.
// Only voice 0 is recorded, so the cell under test must be on that voice.
Trace Row0(ModuleBytes mb) {
  auto m = Open(mb.Bytes());
  Trace t;
  for (int i = 0; i < 6; ++i) {
    RunModuleTick(*m);
    t.volume.push_back(m->voices[0].outputVolume);
    t.period.push_back(m->voices[0].currentPeriod);
    t.step.push_back(m->voices[0].step);
  }
  return t;
}

// The loop spans the whole sample, so the voice does not run out, and volume 32 leaves room to
// slide both ways.
ModuleBytes OneNote(int effect, int param, int period = 428) {
  ModuleBytes mb;
  mb.Instrument(1, Constant(64, 10), 32, 0, 64);
  mb.Cell(0, 0, 0, period, 1, effect, param);
  return mb;
}

TEST(ModuleEffects, VolumeSlideA10RaisesTheVolumeBySixPerRow) {
  // The slide acts on all six ticks, the first included, so the row ends at 32 + 6 = 38.
  EXPECT_EQ(Row0(OneNote(0xA, 0x10)).volume, (std::vector<int32_t>{33, 34, 35, 36, 37, 38}));
}

TEST(ModuleEffects, SlideUp101LowersThePeriodByFivePerRow) {
  // Unlike the volume slide, this one leaves the first tick alone: 428 is seen once and five steps
  // of 1 follow.
  EXPECT_EQ(Row0(OneNote(0x1, 0x01)).period, (std::vector<int32_t>{428, 427, 426, 425, 424, 423}));
}

TEST(ModuleEffects, Arpeggio047PlaysSevenFourZeroOnTheSixTicks) {
  const Trace t = Row0(OneNote(0x0, 0x47));
  // Periods 339 and 285 lie four and seven semitones above 428, the two digits of 0x47. The cycle
  // starts with the second digit and reaches the base note on the third tick.
  const int32_t s0 = ModuleStep(428, 96000), s4 = ModuleStep(339, 96000), s7 = ModuleStep(285, 96000);
  EXPECT_EQ(t.step, (std::vector<int32_t>{s7, s4, s0, s7, s4, s0}));
}

TEST(ModuleEffects, NoteCutEC2SilencesFromTheThirdTick) {
  EXPECT_EQ(Row0(OneNote(0xE, 0xC2)).volume, (std::vector<int32_t>{32, 32, 0, 0, 0, 0}));
}

TEST(ModuleEffects, TremoloTakesTheClassicDepth) {
  // Speed 8, depth 4: the sine wave at position 0, 8, 16, ... times 4 x 4 >> 8.
  const Trace t = Row0(OneNote(0x7, 0x84));
  std::vector<int32_t> want;
  // The table holds half a wave, so the low five bits pick the entry and positions from 32 on take
  // a minus sign: ticks five and six use entries 0 and 8 negated. The right shift rounds down, so
  // a small negative swing still lowers the volume by at least 1.
  for (int i = 0; i < 6; ++i)
    want.push_back(32 + ((kModuleVibratoSine[(8 * i) & 31] * (8 * i >= 32 ? -1 : 1) * 16) >> 8));
  EXPECT_EQ(t.volume, want);
}

TEST(ModuleEffects, AVibratoRowFollowedByARowWithoutNoteEndsOnTheBasePitch) {
  ModuleBytes mb = OneNote(0x4, 0x4F);  // the sixth tick is at wave position 16, the peak
  auto m = Open(mb.Bytes());
  for (int i = 0; i < 6; ++i) RunModuleTick(*m);
  EXPECT_NE(m->voices[0].step, ModuleStep(428, 96000));
  // The seventh tick reads row 1, which is empty. The step must be derived from period 428 again
  // there, or the voice would stay at the bent pitch.
  RunModuleTick(*m);
  EXPECT_EQ(m->voices[0].step, ModuleStep(428, 96000));
}

TEST(ModuleEffects, PatternLoopE60E62PlaysTheRowsThreeTimes) {
  ModuleBytes mb;
  mb.Cell(0, 16, 0, 0, 0, 0xE, 0x60);
  mb.Cell(0, 31, 0, 0, 0, 0xE, 0x62);
  auto m = Open(mb.Bytes());
  std::vector<int> rows;
  for (int t = 0; t < 6 * 100; ++t) {
    // A counter of 0 before the call means that this tick will read a row. The row has to be noted
    // first, since RunModuleTick moves it on.
    if (m->tickCounter == 0) rows.push_back(m->row.load());
    RunModuleTick(*m);
  }
  std::vector<int> want;
  for (int r = 0; r < 16; ++r) want.push_back(r);
  for (int pass = 0; pass < 3; ++pass)
    for (int r = 16; r < 32; ++r) want.push_back(r);
  // Rows 0 to 15 and three passes of 16 make 64 entries. The other 36 are rows 32 to 63 and then 0
  // to 3, as the one-position song starts over.
  for (int r = 32; static_cast<int>(want.size()) < 100; ++r) want.push_back(r % 64);
  EXPECT_EQ(rows, want);
}

struct Hostile {
  const char* name;
  int effect, param, period;
  int loopStart, loopLength;
};

class HostileModules : public testing::TestWithParam<Hostile> {};

// Offsets, loops and periods that reach outside the sample render inside it (ASan and UBSan watch).
TEST_P(HostileModules, RenderInsideTheSampleBytes) {
  const Hostile& h = GetParam();
  ModuleBytes mb;
  mb.Instrument(1, Constant(32, 50), 64, h.loopStart, h.loopLength);
  mb.Instrument(2, Constant(6, 50), 64, 2, 4);
  // Instrument 2, with only 6 bytes, comes in on rows 3, 10, 17 and so on, so voices meet samples
  // of different lengths.
  for (int r = 0; r < 64; ++r) mb.Cell(0, r, r % 4, h.period, 1 + (r % 7 == 3), h.effect, h.param);
  mb.Cell(0, 5, 0, 0, 2, 0, 0);  // a pending instrument with a shorter loop
  auto m = Open(mb.Bytes());
  // Two seconds hold 99 ticks, which reach row 16. The output is not compared: the test passes if
  // the render finishes without a sanitizer report.
  std::vector<int16_t> out = Render(*m, 48000 * 2);
  SUCCEED();
}

// Effect 9 counts in units of 256 bytes, so 0x80 asks for byte 32768 of a 32-byte sample. A loop
// length of 2 bytes is one word, which means no loop.
INSTANTIATE_TEST_SUITE_P(Cases, HostileModules,
                         testing::Values(Hostile{"OffsetPastALoop", 0x9, 0xFF, 428, 0, 32},
                                         Hostile{"OffsetPastAOneShot", 0x9, 0x80, 428, 0, 2},
                                         Hostile{"TinyPeriodsFromFineSlides", 0xE, 0x1F, 120, 4, 8},
                                         Hostile{"HugePeriodsFromFineSlides", 0xE, 0x2F, 856, 4, 8},
                                         Hostile{"FunkOnALoopPastTheData", 0xE, 0xFF, 428, 30, 60000},
                                         Hostile{"RetriggerEveryTick", 0xE, 0x91, 113, 2, 28},
                                         Hostile{"PeriodZeroWithEffect", 0x3, 0xFF, 0, 0, 32}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ModuleReplayer, TheFilterFollowsItsTwoStageRecurrence) {
  ModuleBytes mb;
  mb.Instrument(1, Constant(64, 100), 64, 0, 64);
  mb.Cell(0, 0, 1, 428, 1, 0xE, 0x00);  // filter on
  auto m = Open(mb.Bytes());
  const double k = std::atan(2 * 3.14159265358979323846 * 2000 / 48000);
  EXPECT_NEAR(k, 0.2561, 1e-4);
  // The note starts at frame 960, which leaves the filter 1040 frames to settle on x = 12550.
  std::vector<int16_t> out = Render(*m, 2000);
  const int32_t x = (100 * 63 * 255) >> 7;
  EXPECT_EQ(out[2 * 959], 0);
  // From rest the first outputs are far below the input (b squared of it, then rising).
  EXPECT_GT(out[2 * 960], 0);
  EXPECT_LT(out[2 * 960], x / 4);
  EXPECT_NEAR(out[2 * 1999], x, 2);  // it settles on the input
}

TEST(ModuleReplayer, MonoAndEightBitVariantsWriteTheirLayouts) {
  ModuleBytes mb;
  mb.Instrument(1, Constant(64, 100), 64, 0, 64);
  mb.Cell(0, 0, 0, 428, 1, 0, 0);
  {
    auto m = Open(mb.Bytes());
    std::vector<int16_t> out(962);
    // Mono takes no right pointer and a stride of 2 bytes. Panning plays no part in the level:
    // four equal values of 6300 x 256 >> 10 give 6300 again.
    RenderModule(*m, reinterpret_cast<uint8_t*>(out.data()), nullptr, 2, 962, 16, 1);
    EXPECT_EQ(out[961], 100 * 63);  // (L1 + R1 + L2 + R2) x 256 >> 10 with L = R = s x volume
  }
  {
    auto m = Open(mb.Bytes());
    std::vector<int8_t> out(2 * 962);
    auto* p = reinterpret_cast<uint8_t*>(out.data());
    RenderModule(*m, p, p + 1, 2, 962, 8, 2);
    // The two mixed samples of a frame are summed and scaled down to 8 bits: 2 x 12550 x 256 >> 17
    // = 49. Voice 0 sounds right, hence the odd index.
    EXPECT_EQ(out[2 * 961 + 1], static_cast<int8_t>((2 * ((100 * 63 * 255) >> 7) * 256) >> 17));
  }
  {
    auto m = Open(mb.Bytes());
    std::vector<int16_t> out(2 * 2 * 962);  // one frame per mixed sample: twice the frames asked for
    auto* p = reinterpret_cast<uint8_t*>(out.data());
    // A bit count of 4 selects the layout without averaging, so 962 frames asked for write 1924.
    // Index 1921 is the second mixed sample after the tick at 1920, with the full 12550.
    RenderModule(*m, p, p + 2, 4, 962, 4, 2);
    EXPECT_EQ(out[2 * 1921 + 1], (100 * 63 * 255) >> 7);
  }
}

TEST(ModuleReplayer, ResetPlaysFromTheStartAgain) {
  ModuleBytes mb;
  mb.Instrument(1, Constant(64, 100), 64, 0, 64);
  mb.Cell(0, 0, 0, 428, 1, 0xF, 0x03);
  auto m = Open(mb.Bytes());
  std::vector<int16_t> first = Render(*m, 20000);
  ResetModule(*m);
  // The silent lead-in is compared too. 20000 frames end 800 frames into a tick, so a tick timer
  // left running would bring the note in after 160 frames instead of 960.
  EXPECT_EQ(Render(*m, 20000), first);
}

// Renders frames frames of a variant in pieces of the given sizes (cycled), one frame slot per mixed sample so that
// every variant fits.
std::vector<uint8_t> RenderPieces(qzModule& m, int frames, int bits, int channels, const std::vector<int>& pieces) {
  // The stride stays 4 bytes for every variant; bytes that a narrower one does not write keep the
  // 0xEE filling.
  std::vector<uint8_t> out(4 * 2 * static_cast<size_t>(frames), 0xEE);
  // For 16 and 8 bits the remainder is 4 to 7 (16-bit stereo: 4 + 2 + 1 = 7), one slot per frame.
  // For 4 and 24 bits it is 0 to 3 (24-bit stereo: 9 % 8 = 1), two slots per frame, so the next
  // piece must start twice as far on.
  const bool perMixed = ((bits >> 3) * 2 + 2 + channels - 1) % 8 < 4;
  int done = 0;
  for (size_t i = 0; done < frames; ++i) {
    const int n = std::min(pieces[i % pieces.size()], frames - done);
    uint8_t* p = out.data() + 4 * static_cast<size_t>(done) * (perMixed ? 2 : 1);
    RenderModule(m, p, p + 2, 4, n, bits, channels);
    done += n;
  }
  return out;
}

TEST(ModuleReplayer, EveryVariantGivesTheSameOutputInOddPiecesAsInOneCall) {
  // Short loops, a one-shot sample that ends, a tempo whose ticks fall at odd mixed samples and the filter turned
  // on and off again: the mix runs break at all of these.
  ModuleBytes mb;
  std::vector<int8_t> saw(40);
  for (size_t i = 0; i < saw.size(); ++i) saw[i] = static_cast<int8_t>(6 * static_cast<int>(i) - 120);
  mb.Instrument(1, saw, 64, 8, 8);
  // At period 428 the 600 bytes last about 6889 mixed samples, so this one-shot ends well inside
  // the 14000 that are rendered.
  mb.Instrument(2, Constant(600, -70), 50);
  mb.Instrument(3, saw, 40, 0, 40);
  // Tempo 0x97 is 151, which makes a tick about 1589 mixed samples instead of 1920.
  mb.Cell(0, 0, 0, 113, 1, 0xF, 0x97);
  mb.Cell(0, 0, 1, 428, 2, 0xE, 0x00);
  mb.Cell(0, 1, 2, 214, 3, 0x4, 0x8C);
  mb.Cell(0, 2, 3, 856, 1, 0x1, 0x10);
  mb.Cell(0, 3, 1, 320, 2, 0xE, 0x01);
  mb.Cell(0, 4, 0, 0, 0, 0xE, 0x1F);
  const std::vector<uint8_t> bytes = mb.Bytes();
  const int frames = 7000;
  for (const auto& [bits, channels] : {std::pair{16, 2}, {16, 1}, {8, 2}, {8, 1}, {4, 2}, {4, 1}, {24, 2}, {24, 1}}) {
    SCOPED_TRACE(testing::Message() << bits << " bits, " << channels << " channels");
    // Rendering advances the module, so each way of cutting the calls needs its own, opened from
    // the same bytes.
    auto whole = Open(bytes);
    auto pieces = Open(bytes);
    const std::vector<uint8_t> once = RenderPieces(*whole, frames, bits, channels, {frames});
    EXPECT_EQ(RenderPieces(*pieces, frames, bits, channels, {1, 511, 3, 1024, 2, 777}), once);
    // Two renders that wrote nothing would also be equal, so at least one byte must differ from
    // the filling.
    EXPECT_NE(std::count(once.begin(), once.end(), 0xEE), static_cast<std::ptrdiff_t>(once.size()));
  }
}

}  // namespace
