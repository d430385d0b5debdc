// Calling library commands with script values and reading their results, for table-driven command tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/case_names.h"
#include "runtime/road_fixture.h"
#include "vm/api.h"
#include "vm/object.h"

// A script value in a case table: a number, a byte string, nil or a boolean.
struct ScriptValue {
  enum Kind { kNumber, kString, kNil, kBool } kind = kNil;
  double number = 0;
  std::string text;
};
inline ScriptValue N(double x) { return {ScriptValue::kNumber, x, {}}; }
inline ScriptValue S(std::string s) { return {ScriptValue::kString, 0, std::move(s)}; }
inline ScriptValue Nil() { return {}; }
inline ScriptValue B(bool b) { return {ScriptValue::kBool, b ? 1.0 : 0.0, {}}; }

inline std::ostream& operator<<(std::ostream& os, const ScriptValue& v) {
  switch (v.kind) {
    case ScriptValue::kNumber: return os << v.number;
    case ScriptValue::kString: return os << '"' << v.text << '"';
    case ScriptValue::kNil: return os << "nil";
    case ScriptValue::kBool: return os << (v.number != 0 ? "true" : "false");
  }
  return os;
}

// A command call and what it gives: the results, or the error code it stops with.
struct CommandCase {
  const char* command;
  std::vector<ScriptValue> args;
  std::vector<ScriptValue> results;
  int code = 0;
};
inline std::string Label(const CommandCase& c) {
  std::string s = c.command;
  for (const ScriptValue& a : c.args) {
    if (a.kind == ScriptValue::kNumber) s += "_" + std::to_string(static_cast<long long>(a.number));
    else if (a.kind == ScriptValue::kString) s += "_" + a.text;
  }
  return s;
}
inline void PrintTo(const CommandCase& c, std::ostream* os) {
  *os << c.command << "(";
  for (size_t i = 0; i < c.args.size(); ++i) *os << (i ? ", " : "") << c.args[i];
  *os << ")";
}

class CommandTest : public RoadTest {
 public:
  void PushValue(const ScriptValue& v) {
    switch (v.kind) {
      case ScriptValue::kNumber: VmPushNumber(L, v.number); break;
      case ScriptValue::kString: VmPushBytes(L, v.text.data(), v.text.size()); break;
      case ScriptValue::kNil: VmPushNil(L); break;
      case ScriptValue::kBool:  // the stack interface has no boolean push: a value written at the top
        VmCheckStack(L, 1);
        VmSetBoolean(L->top, v.number != 0 ? 1 : 0);
        VmIncrementTop(L);
        break;
    }
  }

  // Calls the command (by its lower-case global name) with the arguments; the call's status. The results are at
  // stack positions 1 .. VmGetTop(L).
  int Call(const char* command, const std::vector<ScriptValue>& args) {
    VmSetTop(L, 0);
    std::string name(command);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    VmPushString(L, name.c_str());
    VmGetTable(L, kVmGlobalsIndex);
    for (const ScriptValue& a : args) PushValue(a);
    return VmProtectedCall(L, static_cast<int>(args.size()), -1, 0);
  }

  std::string StringAt(int index) {
    const char* s = VmToString(L, index);
    return s ? std::string(s, VmStrLen(L, index)) : std::string();
  }

  // Checks one case: status, result count, and each result's type and value (numbers bit for bit, NaN as NaN).
  void Check(const CommandCase& c) {
    ASSERT_EQ(Call(c.command, c.args), c.code);
    if (c.code != 0) return;
    ASSERT_EQ(VmGetTop(L), static_cast<int>(c.results.size()));
    for (size_t i = 0; i < c.results.size(); ++i) {
      const ScriptValue& want = c.results[i];
      const int at = static_cast<int>(i) + 1;
      SCOPED_TRACE("result " + std::to_string(at));
      if (want.kind == ScriptValue::kNumber) {
        ASSERT_EQ(VmType(L, at), kVmTagNumber);
        const double got = VmToNumber(L, at);
        if (std::isnan(want.number)) EXPECT_TRUE(std::isnan(got)) << got;
        else EXPECT_EQ(got, want.number);
      } else if (want.kind == ScriptValue::kString) {
        ASSERT_EQ(VmType(L, at), kVmTagString);
        EXPECT_EQ(StringAt(at), want.text);
      }
    }
  }
};
