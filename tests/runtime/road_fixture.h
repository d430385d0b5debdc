// A fresh machine with the eighteen libraries open, for the tests of the command road.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/error_state.h"
#include "player/libraries.h"
#include "runtime/road/command_errors.h"
#include "runtime/road/libraries.h"
#include "runtime/road/messages.h"
#include "vm/api.h"
#include "vm/call.h"

class RoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetErrorState();
    InstallCommandRoad();
    L = VmOpen();
    ASSERT_NE(L, nullptr);
    ASSERT_EQ(Guarded([&] { ASSERT_EQ(OpenLibraries(L), 0); }), 0);
    ASSERT_EQ(RegisterOptionHandlers(), 0);
  }
  void TearDown() override {
    if (L) VmClose(L);
    FreeLibraryState();
    FreeCatalog();
    ResetErrorState();
  }

  // Runs f under a recovery record; 0 or the error code raised inside.
  int Guarded(const std::function<void()>& f) {
    auto run = [](qzVmState*, void* d) { (*static_cast<const std::function<void()>*>(d))(); };
    return VmRunGuarded(L, run, const_cast<std::function<void()>*>(&f));
  }

  // Registers a test command under a lower-case global name.
  void AddCommand(const char* name, qzVmHandler handler) {
    VmPushString(L, name);
    VmPushCommand(L, handler, 0);
    VmRawSet(L, kVmGlobalsIndex);
  }

  // Assembles a listing with the test assembler; the chunk's bytes (empty on failure).
  std::vector<uint8_t> Assemble(const std::string& listing, const std::string& source = "t.qzs") {
    // Unique names: test processes run side by side.
    static int counter = 0;
    const std::string stem = ::testing::TempDir() + "road_listing_" + std::to_string(getpid()) + "_" +
                             std::to_string(++counter);
    const std::string in = stem + ".qzs", out = stem + ".qzb";
    std::ofstream(in) << listing;
    const std::string cmd = std::string("python3 ") + QZ_SOURCE_DIR + "/tests/support/qzasm.py --source " + source +
                            " -o " + out + " " + in + " 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return {};
    std::ifstream f(out, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::remove(in.c_str());
    std::remove(out.c_str());
    return bytes;
  }

  // Loads and runs a listing as a protected call: the call's status.
  int Run(const std::string& listing) {
    const std::vector<uint8_t> chunk = Assemble(listing);
    EXPECT_FALSE(chunk.empty());
    if (int rc = VmLoadBuffer(L, chunk, "t.qzs")) return rc;
    return VmProtectedCall(L, 0, 0, 0);
  }

  qzVmState* L = nullptr;
};
