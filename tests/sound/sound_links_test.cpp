// The sound library joined to the event dispatcher: a sample that plays to its end or loops reaches the script's
// OnSampleEnd and OnSampleLoop handlers through DispatchNextEvent, on the manual audio back end.
#include <memory>

#include "libs/events/event_harness.h"
#include "platform/audio_backend.h"
#include "runtime/road/option_tags.h"
#include "sound/audio_engine.h"
#include "sound/sound_library.h"

namespace {

class SampleEvents : public EventHarness {
 protected:
  void SetUp() override {
    EventHarness::SetUp();
    auto manual = std::make_unique<qz::ManualAudioBackend>(48000, clock);
    device = manual.get();
    savedBackend = qz::SetAudioBackend(std::move(manual));
    gSoundSettings.noSound = 0;
    // 480 frames at 48000 Hz: 10 ms.
    DisplayArg frames{};
    frames.isTable = true;
    for (int i = 0; i < 480; ++i) frames.fields.emplace_back(N(i), N(64));
    Ok("CreateSample", {N(1), frames, N(48000)});
  }
  void TearDown() override {
    EventHarness::TearDown();  // frees the samples and takes the engine down
    SetSoundOption(nullptr, kQzTagSampleLoopEvents, 0);
    SetSoundOption(nullptr, kQzTagSampleEndEvents, 0);
    qz::SetAudioBackend(std::move(savedBackend));
  }

  qz::ManualAudioBackend* device = nullptr;
  std::unique_ptr<qz::AudioBackend> savedBackend;
};

TEST_F(SampleEvents, ASampleThatEndsCallsOnSampleEnd) {
  ASSERT_EQ(Install({"onsampleend"}), 0);
  Ok("PlaySample", {N(1)});
  EXPECT_EQ(DispatchAll(), (std::vector<std::string>{}));  // still playing
  device->pull(4800, 480);
  Pump();  // the pump moves the engine's events to its list
  EXPECT_EQ(DispatchAll(), (std::vector<std::string>{"OnSampleEnd id=1 starts=1 time=10"}));
  EXPECT_EQ(DispatchAll(), (std::vector<std::string>{}));
}

// Each pass announces its start (at 0, L and 2L), then the end comes once, after the third pass.
TEST_F(SampleEvents, LoopsAndTheEndArriveInTheirOrder) {
  ASSERT_EQ(Install({"onsampleend", "onsampleloop"}), 0);
  Ok("PlaySample", {N(1), N(3)});
  device->pull(4800, 480);
  Pump();
  EXPECT_EQ(DispatchAll(),
            (std::vector<std::string>{"OnSampleLoop id=1 starts=1 time=0", "OnSampleLoop id=1 starts=2 time=10",
                                      "OnSampleLoop id=1 starts=3 time=20", "OnSampleEnd id=1 starts=3 time=30"}));
}

TEST_F(SampleEvents, WithoutAHandlerNothingIsDelivered) {
  Ok("PlaySample", {N(1)});
  device->pull(4800, 480);
  Pump();
  EXPECT_EQ(DispatchAll(), (std::vector<std::string>{}));
}

TEST_F(SampleEvents, TheHandlerSeesItsUserdata) {
  const ScriptValue userdata = S("bell");
  ASSERT_EQ(Install({"onsampleend"}, &userdata), 0);
  Ok("PlaySample", {N(1)});
  device->pull(4800, 480);
  Pump();
  EXPECT_EQ(DispatchAll(), (std::vector<std::string>{"OnSampleEnd id=1 starts=1 time=10 userdata=\"bell\""}));
}

}  // namespace
