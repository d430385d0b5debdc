// The audio engine on the manual back end and a fake clock: the test thread renders, time moves by what it pulls.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/audio_backend.h"
#include "platform/platform.h"
#include "sound/audio_engine.h"
#include "sound/sound_data.h"

class ManualAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fake = std::make_unique<qz::FakeClock>();
    clock = fake.get();
    savedClock = qz::platform().setClock(std::move(fake));
    auto manual = std::make_unique<qz::ManualAudioBackend>(deviceRate(), clock);
    device = manual.get();
    savedBackend = qz::SetAudioBackend(std::move(manual));
    ASSERT_EQ(InitChannels(), 0);
    ASSERT_EQ(InitAudio(64), 0);
  }
  void TearDown() override {
    TeardownAudio();
    qz::SetAudioBackend(std::move(savedBackend));
    qz::platform().setClock(std::move(savedClock));
  }
  virtual int32_t deviceRate() const { return 48000; }

  // Pulls `frames` in blocks of `block` frames.
  std::vector<float> pull(int32_t frames, int32_t block = 480) { return device->pull(frames, block); }

  static std::vector<qzAudioEventRecord> events() {
    DeliverChannelEvents();
    std::vector<qzAudioEventRecord> out;
    qzAudioEventRecord e;
    while (PopAudioEvent(&e.type, &e.id, &e.time, &e.passes)) out.push_back(e);
    return out;
  }

  qz::FakeClock* clock = nullptr;
  qz::ManualAudioBackend* device = nullptr;
  std::unique_ptr<qz::Clock> savedClock;
  std::unique_ptr<qz::AudioBackend> savedBackend;
};

// A sample of `frames` frames whose every byte is `byte` (or given bytes).
inline qzSampleData MakeSample(uint32_t bits, uint32_t channels, uint32_t flags, std::vector<uint8_t> bytes) {
  qzSampleData s;
  s.bits = bits;
  s.channels = channels;
  s.flags = flags;
  s.frameBytes = bits / 8 * channels;
  s.frames = static_cast<uint32_t>(bytes.size() / s.frameBytes);
  s.data = std::move(bytes);
  return s;
}

// A mono 16-bit sample holding one value in every frame.
inline qzSampleData ConstantSample(uint32_t frames, int16_t value) {
  std::vector<uint8_t> bytes(static_cast<size_t>(frames) * 2);
  for (uint32_t i = 0; i < frames; ++i) {
    bytes[2 * i] = static_cast<uint8_t>(value & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
  }
  return MakeSample(16, 1, kSoundSigned, std::move(bytes));
}
