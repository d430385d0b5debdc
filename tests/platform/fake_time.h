// A fake clock installed for the length of one test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/platform.h"

class FakeTime : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fake = std::make_unique<qz::FakeClock>();
    clock = fake.get();
    saved = qz::platform().setClock(std::move(fake));
  }
  void TearDown() override {
    qzosCleanup();  // frees every timer a test left behind
    qz::platform().setClock(std::move(saved));
  }
  qz::FakeClock* clock = nullptr;
  std::unique_ptr<qz::Clock> saved;
};
