// Shared helpers for the VM tests: a fresh machine per test and guarded
// execution that returns the error code a VM routine raised.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include "base/error_state.h"
#include "runtime/road/command_errors.h"
#include "vm/call.h"
#include "vm/object.h"

class VmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetErrorState();
    InstallCommandRoad();
    L = VmOpen();
    ASSERT_NE(L, nullptr);
  }
  void TearDown() override {
    if (L) VmClose(L);
  }

  // Runs f under a recovery record; 0 or the error code raised inside.
  int Guarded(const std::function<void()>& f) {
    auto run = [](qzVmState*, void* d) { (*static_cast<const std::function<void()>*>(d))(); };
    return VmRunGuarded(L, run, const_cast<std::function<void()>*>(&f));
  }

  qzVmValue Num(double x) {
    qzVmValue v;
    VmSetNumber(&v, x);
    return v;
  }
  qzVmValue Str(std::string_view s) {
    qzVmValue v;
    VmSetString(&v, VmNewString(L, s));
    return v;
  }
  qzVmValue Nil() {
    qzVmValue v;
    VmSetNil(&v);
    return v;
  }
  qzVmValue Tab(qzVmTable* t) {
    qzVmValue v;
    VmSetTable(&v, t);
    return v;
  }
  // Pushes a value onto the stack (a root for the collector).
  qzVmValue* Push(const qzVmValue& v) {
    VmEnsureStack(L, 1);
    *L->top = v;
    return L->top++;
  }

  qzVmState* L = nullptr;
};
