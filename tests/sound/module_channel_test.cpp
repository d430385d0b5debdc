// A module on an engine channel: it plays what the replayer renders, pauses without losing a frame, stops back to
// its start, and answers its position only while it plays.
#include <memory>

#include "audio_fixture.h"
#include "base/error_codes.h"
#include "module_fixture.h"
#include "sound/module_replayer.h"

namespace {

constexpr qzObjectId kId{1, 0};

std::vector<uint8_t> Song() {
  ModuleBytes mb;
  mb.Instrument(1, {0, 40, 80, 120, -120, -80, -40, 0}, 64, 0, 8);
  mb.Instrument(2, Constant(32, 90), 48, 0, 32);
  for (int r = 0; r < 64; r += 4) {
    mb.Cell(0, r, r % 4, 428 - r, 1, 0xA, 0x01);
    mb.Cell(0, r + 2, (r + 1) % 4, 214, 2, 0x4, 0x46);
  }
  return mb.Bytes();
}

std::unique_ptr<qzModule> Open() {
  auto m = std::make_unique<qzModule>();
  EXPECT_EQ(InitModule(*m, Song(), 48000), kOk);
  return m;
}

// What the engine should play: the replayer's frames as floats (volume 64, pan 0.5: both gains 1).
std::vector<float> Expected(int32_t frames) {
  auto m = Open();
  std::vector<int16_t> pcm(2 * static_cast<size_t>(frames));
  auto* p = reinterpret_cast<uint8_t*>(pcm.data());
  RenderModule(*m, p, p + 2, 4, frames, 16, 2);
  std::vector<float> out(pcm.size());
  for (size_t i = 0; i < pcm.size(); ++i) out[i] = static_cast<float>(pcm[i]) / 32768.0f;
  return out;
}

TEST_F(ManualAudio, AModuleChannelPlaysTheReplayersFrames) {
  auto m = Open();
  ASSERT_EQ(PlayModuleChannel(m.get(), kId, 64), 0);
  EXPECT_EQ(ChannelState(0), kChannelModule);
  EXPECT_EQ(pull(30000, 441), Expected(30000));
}

TEST_F(ManualAudio, APausedModuleContinuesWhereItStopped) {
  auto m = Open();
  ASSERT_EQ(PlayModuleChannel(m.get(), kId, 64), 0);
  std::vector<float> got = pull(12000);
  StopModuleChannel(m.get(), true);
  EXPECT_EQ(ChannelState(0), kChannelFree);
  const std::vector<float> silent = pull(5000);
  for (float v : silent) ASSERT_EQ(v, 0.0f);
  ASSERT_EQ(PlayModuleChannel(m.get(), kId, 64), 0);
  const std::vector<float> rest = pull(18000);
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, Expected(30000));
}

TEST_F(ManualAudio, AStoppedModuleStartsFromTheBeginningAgain) {
  auto m = Open();
  ASSERT_EQ(PlayModuleChannel(m.get(), kId, 64), 0);
  pull(20000);
  StopModuleChannel(m.get(), false);
  EXPECT_EQ(m->row.load(), 0);
  ASSERT_EQ(PlayModuleChannel(m.get(), kId, 64), 0);
  EXPECT_EQ(pull(20000), Expected(20000));
}

TEST_F(ManualAudio, AMusicBusPlaysInTheMiddleAfterAHardLeftSample) {
  qzSampleData s = ConstantSample(100, 1000);
  ASSERT_EQ(PlaySampleChannel(&s, {9, 0}, 4, 200, 48000, 64, 0, -1, 1), 0);
  ASSERT_EQ(StartSampleChannels(), 0);
  pull(2000);
  ReleaseFinishedChannels();
  ASSERT_EQ(ChannelState(0), kChannelFree);
  auto m = Open();
  ASSERT_EQ(PlayModuleChannel(m.get(), kId, 64), 0);
  EXPECT_EQ(pull(20000), Expected(20000));
}

TEST_F(ManualAudio, ModulePositionIsMinusOneUnlessAChannelPlaysTheModule) {
  auto m = Open();
  EXPECT_EQ(ModulePosition(m.get(), 1, 0), -1);
  EXPECT_EQ(ModulePosition(m.get(), 2, 0), -1);
  ASSERT_EQ(PlayModuleChannel(m.get(), kId, 64), 0);
  pull(960 + 10 * 5760 + 1);  // into the ticks of row 10
  EXPECT_EQ(ModulePosition(m.get(), 1, 0), 11);
  EXPECT_EQ(ModulePosition(m.get(), 2, 0), 0);
  EXPECT_EQ(ModulePosition(m.get(), 0, 0x100), 0);  // position 0 again, from the next render
  pull(1);
  EXPECT_EQ(ModulePosition(m.get(), 1, 0), 0);
  pull(6 * 960);  // the row in progress ends, then row 0 is read
  EXPECT_EQ(ModulePosition(m.get(), 1, 0), 1);
}

TEST_F(ManualAudio, AModuleBusFollowsItsVolume) {
  auto m = Open();
  ASSERT_EQ(PlayModuleChannel(m.get(), kId, 8), 0);  // cube root of 8/64: half
  const std::vector<float> got = pull(20000);
  const std::vector<float> want = Expected(20000);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_FLOAT_EQ(got[i], want[i] * 0.5f) << i;
}

}  // namespace
