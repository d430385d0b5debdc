// A music stream that plays to its end reaches the script's OnMusicEnd handler through the audio event list and
// DispatchNextEvent, on the manual audio back end.
#include <memory>

#include "libs/events/event_harness.h"
#include "platform/audio_backend.h"
#include "runtime/road/option_tags.h"
#include "sound/audio_engine.h"
#include "sound/sound_library.h"
#include "sound_fixtures.h"

namespace {

class MusicEvents : public EventHarness {
 protected:
  void SetUp() override {
    EventHarness::SetUp();
    auto manual = std::make_unique<qz::ManualAudioBackend>(48000, clock);
    device = manual.get();
    savedBackend = qz::SetAudioBackend(std::move(manual));
    gSoundSettings.noSound = 0;
    // 0.1 s of a 44100 Hz WAVE stream: it fits into the first half and plays without a decoder.
    path = SoundFixtureDir() + "/music-end.wav";
    const std::string cmd =
        "python3 -c \"import wave,sys; w=wave.open(sys.argv[1],'wb'); w.setnchannels(1); "
        "w.setsampwidth(2); w.setframerate(44100); w.writeframes(bytes(8820)); w.close()\" " +
        path;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    Ok("OpenMusic", {N(1), S(path)});
  }
  void TearDown() override {
    EventHarness::TearDown();  // frees the musics and takes the engine down
    SetSoundOption(nullptr, kQzTagMusicEndEvents, 0);
    qz::SetAudioBackend(std::move(savedBackend));
  }

  qz::ManualAudioBackend* device = nullptr;
  std::unique_ptr<qz::AudioBackend> savedBackend;
  std::string path;
};

TEST_F(MusicEvents, AStreamThatEndsCallsOnMusicEnd) {
  ASSERT_EQ(Install({"onmusicend"}), 0);
  Ok("PlayMusic", {N(1), N(1)});
  device->pull(2400, 480);
  Pump();
  EXPECT_EQ(DispatchAll(), (std::vector<std::string>{}));  // still playing
  device->pull(4800, 480);
  Pump();
  EXPECT_EQ(DispatchAll(), (std::vector<std::string>{"OnMusicEnd id=1"}));
  EXPECT_EQ(DispatchAll(), (std::vector<std::string>{}));
}

TEST_F(MusicEvents, WithoutAHandlerTheEndIsNotDelivered) {
  Ok("PlayMusic", {N(1), N(1)});
  device->pull(7200, 480);
  Pump();
  EXPECT_EQ(DispatchAll(), (std::vector<std::string>{}));
}

}  // namespace
