// Drives the event library under the fake clock, the fake event source and the null window back end: a display,
// script callbacks that write down the message table they get, labels the script "has", and steps that move
// virtual time, feed system input or queue raw events, and call the dispatcher, recording what each call delivers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "base/error_state.h"
#include "base/memory.h"
#include "graphics/display_fixture.h"
#include "libs/events/event_engine.h"
#include "libs/events/raw_queue.h"
#include "platform/null_backend.h"
#include "platform/os_event.h"
#include "platform/window_system.h"
#include "runtime/road/command_glue.h"
#include "vm/api.h"
#include "vm/call.h"

// What the recording callbacks saw, one line per call: the message table as "Action key=value ..." with the keys
// in sorted order (tables as {k=v ...}).
inline std::vector<std::string>& CallbackLog() {
  static std::vector<std::string> log;
  return log;
}

// Values the recording callback returns, and a hook that runs inside it (to free things from a callback).
struct CallbackScript {
  std::vector<double> results;
  std::function<void(qzVmState*)> during;
};
inline CallbackScript& Script() {
  static CallbackScript s;
  return s;
}

inline std::string ValueText(qzVmState* L, int index) {
  char buf[64];
  switch (VmType(L, index)) {
    case kVmTagNumber: std::snprintf(buf, sizeof buf, "%.14g", VmToNumber(L, index)); return buf;
    case kVmTagString: return "\"" + std::string(VmToString(L, index), VmStrLen(L, index)) + "\"";
    case kVmTagPointer: return "handle";
    case kVmTagNil: return "nil";
    case kVmTagTable: {
      std::map<std::string, std::string> fields;
      const int t = index > 0 ? index : VmGetTop(L) + index + 1;
      VmPushNil(L);
      while (VmNext(L, t)) {
        std::string key = VmType(L, -2) == kVmTagString ? VmToString(L, -2) : ValueText(L, -2);
        fields[key] = ValueText(L, -1);
        VmSetTop(L, -2);
      }
      std::string s = "{";
      for (const auto& [k, v] : fields) s += (s.size() > 1 ? " " : "") + k + "=" + v;
      return s + "}";
    }
    default: return VmTypeName(VmType(L, index));
  }
}

// The message table as a line: its action first, then the other fields sorted.
inline std::string MessageLine(qzVmState* L, int table) {
  std::string action;
  std::map<std::string, std::string> fields;
  VmPushNil(L);
  while (VmNext(L, table)) {
    const std::string key = VmToString(L, -2);
    if (key == "action") action = VmToString(L, -1);
    else fields[key] = ValueText(L, -1);
    VmSetTop(L, -2);
  }
  std::string s = action;
  for (const auto& [k, v] : fields) s += " " + k + "=" + v;
  return s;
}

inline int RecordingCallback(qzVmState* L) {
  CallbackLog().push_back(MessageLine(L, 1));
  if (Script().during) Script().during(L);
  for (double r : Script().results) VmPushNumber(L, r);
  return static_cast<int>(Script().results.size());
}

// A command argument for the event commands: a value, the recording callback, or a table of named fields.
struct EvArg {
  EvArg(ScriptValue v) : value(std::move(v)) {}  // NOLINT: case tables read best without the wrapping
  ScriptValue value;
  bool function = false;
  bool table = false;
  std::vector<std::pair<std::string, EvArg>> fields;
};
inline EvArg Fn() {
  EvArg a(Nil());
  a.function = true;
  return a;
}
inline EvArg Tbl(std::vector<std::pair<std::string, EvArg>> fields) {
  EvArg a(Nil());
  a.table = true;
  a.fields = std::move(fields);
  return a;
}

class EventHarness : public DisplayFixture {
 protected:
  void SetUp() override {
    DisplayFixture::SetUp();
    CallbackLog().clear();
    Script() = {};
    clock = static_cast<qz::FakeClock*>(&qz::platform().clock());
    ASSERT_EQ(CreateEventQueue(), 0);
    AddCommand("rec", RecordingCallback);
    Ok("CreateDisplay", {N(1), DisplayArg{{S("width"), N(100)}, {S("height"), N(80)}}});
    Ok("OpenDisplay", {N(1)});
    display = Display(1);
    ASSERT_NE(display, nullptr);
    events = static_cast<qz::FakeEventSource*>(qz::platform().events.get());
    CallReturnPosition = 0;
  }
  void TearDown() override {
    Script() = {};
    FreeEventQueue();
    DisplayFixture::TearDown();
  }

  // InstallEventHandler with the recording callback under each name (a number removes), optionally with userdata.
  int Install(const std::vector<std::string>& names, const ScriptValue* userdata = nullptr,
              const std::vector<std::string>& removed = {}) {
    VmSetTop(L, 0);
    PushGlobalFunction(L, "installeventhandler");
    VmNewTable(L);
    for (const std::string& n : names) {
      VmPushString(L, n.c_str());
      PushGlobalFunction(L, "rec");
      VmSetTable(L, -3);
    }
    for (const std::string& n : removed) {
      VmPushString(L, n.c_str());
      VmPushNumber(L, 0);
      VmSetTable(L, -3);
    }
    if (userdata) PushValue(*userdata);
    return VmProtectedCall(L, userdata ? 2 : 1, 0, 0);
  }

  void PushEvArg(const EvArg& a) {
    if (a.function) return PushGlobalFunction(L, "rec");
    if (!a.table) return PushValue(a.value);
    VmNewTable(L);
    for (const auto& [key, value] : a.fields) {
      VmPushString(L, key.c_str());
      PushEvArg(value);
      VmSetTable(L, -3);
    }
  }
  // Calls an event command: its status, the results left on the stack.
  int Ev(const char* command, const std::vector<EvArg>& args) {
    VmSetTop(L, 0);
    PushGlobalFunction(L, command);
    for (const EvArg& a : args) PushEvArg(a);
    return VmProtectedCall(L, static_cast<int>(args.size()), -1, 0);
  }
  void EvOk(const char* command, const std::vector<EvArg>& args) { ASSERT_EQ(Ev(command, args), 0) << command; }

  // Labels the script has: each at its own position, so a fired label is known by its jump.
  void DefineLabels(const std::vector<std::string>& names) {
    for (const std::string& n : names) {
      labels.push_back(n);
      std::string lower = n;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      DefineLabel(L, lower.c_str(), static_cast<int>(labels.size()) * 10);
    }
  }

  // One call of the dispatcher: the callback's line, "label NAME" for a fired label, "-" when nothing came, or
  // "error N".
  std::string Dispatch(int noOver = 0) {
    VmSetTop(L, 0);
    const size_t before = CallbackLog().size();
    qzEventMessage msg{};
    const int rc = DispatchNextEvent(L, noOver, &msg);
    VmSetTop(L, 0);
    if (rc == kLabelAfter) {
      const int at = LabelJumpDistance / 10 - 1;
      return at >= 0 && at < static_cast<int>(labels.size()) ? "label " + labels[static_cast<size_t>(at)] : "label ?";
    }
    if (rc != 0) return "error " + std::to_string(rc);
    if (CallbackLog().size() > before) return CallbackLog().back();
    return "-";
  }
  // Calls until a call delivers nothing and the dispatcher is idle; every delivery in order.
  std::vector<std::string> DispatchAll(int limit = 64) {
    std::vector<std::string> out;
    for (int i = 0; i < limit; ++i) {
      const std::string got = Dispatch();
      if (got == "-") {
        if (DispatcherIdle()) break;
        continue;
      }
      out.push_back(got);
    }
    return out;
  }

  // Virtual time.
  void Advance(uint64_t ms) { clock->advance(ms * 1000); }
  // A full pump pass (timers fire, one system event is translated).
  bool Pump() {
    Advance(0);
    clock->advance(qz::kIdleWindow);
    return qzosCheckEvents(L, nullptr);
  }
  // System input through the fake event source, each followed by a pump pass.
  void Feed(const qz::OsEvent& ev) {
    qz::OsEvent e = ev;
    if (e.window == 0) e.window = display->platform->window;
    events->push(e);
    Pump();
  }
  void Click(int button, int32_t x, int32_t y, bool down) {
    qz::OsEvent e;
    e.kind = qz::OsEventKind::MouseButton;
    e.button = button;
    e.down = down;
    e.x = x;
    e.y = y;
    Feed(e);
  }
  void Move(int32_t x, int32_t y) {
    qz::OsEvent e;
    e.kind = qz::OsEventKind::MouseMotion;
    e.x = x;
    e.y = y;
    Feed(e);
  }
  // A key press or release; a character key types its character as a real keyboard does.
  void Key(int32_t key, bool down) {
    qz::OsEvent e;
    e.kind = down ? qz::OsEventKind::KeyDown : qz::OsEventKind::KeyUp;
    e.key = key;
    e.scancode = static_cast<uint32_t>(key & 0xFF) + 4;
    Feed(e);
    if (down && key < 256 && key != ' ') {
      qz::OsEvent t;
      t.kind = qz::OsEventKind::Text;
      t.codepoint = static_cast<uint32_t>(key);
      Feed(t);
    }
  }
  // A raw event straight into the queue.
  void Queue(uint32_t type, int32_t a = 0, int32_t b = 0, int32_t c = 0, void* data = nullptr) {
    QueueEvent(display, type, a, b, c, data);
  }

  qz::FakeClock* clock = nullptr;
  qz::FakeEventSource* events = nullptr;
  qzDisplay* display = nullptr;
  std::vector<std::string> labels;
};
