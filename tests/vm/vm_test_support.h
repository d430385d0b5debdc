// Test support for the VM's C++ tests: a machine fixture and a small
// byte-level chunk writer (written from the chunk format, not from our dumper).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include "base/error_state.h"
#include "runtime/road/command_errors.h"
#include "vm/api.h"
#include "vm/opcodes.h"

namespace vmtest {

// The nil constant. As the first alternative of Const it is also what a default-constructed Const
// holds.
struct Nil {};
using Const = std::variant<Nil, double, std::string>;

// A function prototype in plain C++ form, which Bytes::Function turns into chunk bytes. Nested
// functions sit in sub, so a whole program is one Fn tree.
struct Fn {
  std::string source;  // "" = absent
  int32_t linedefined = 0;
  uint8_t nups = 0, params = 0, vararg = 0, maxstack = 2;
  std::vector<int32_t> lines;  // empty, or one per instruction
  std::vector<std::string> upnames;
  std::vector<Const> k;
  std::vector<Fn> sub;
  std::vector<uint32_t> code;
};

// Appends to out in one byte order chosen at construction. Multi-byte values go through U32 and
// F64, so the choice holds for the whole chunk.
class Bytes {
 public:
  explicit Bytes(bool big) : big_(big) {}
  std::vector<uint8_t> out;
  void U8(uint8_t b) { out.push_back(b); }
  void U32(uint32_t v) {
    // For 0x01020304 the big-endian shifts 24, 16, 8, 0 give 01 02 03 04; the little-endian ones
    // give 04 03 02 01.
    for (int i = 0; i < 4; i++) U8(static_cast<uint8_t>(big_ ? v >> (24 - 8 * i) : v >> (8 * i)));
  }
  void F64(double d) {
    uint64_t v;
    // Taking the bits as an integer lets the shifts below decide the byte order, whatever the host
    // uses.
    std::memcpy(&v, &d, 8);
    for (int i = 0; i < 8; i++) U8(static_cast<uint8_t>(big_ ? v >> (56 - 8 * i) : v >> (8 * i)));
  }
  // The length counts the closing zero byte: "ab" is written as 3, 'a', 'b', 0. An empty string
  // has length 1, which keeps it distinct from an absent one with length 0 and no bytes.
  void Str(const std::string& s, bool absent) {
    if (absent) {
      U32(0);
      return;
    }
    U32(static_cast<uint32_t>(s.size() + 1));
    out.insert(out.end(), s.begin(), s.end());
    U8(0);
  }
  void Header() {
    for (int c : {0x1B, int{'Q'}, int{'Z'}, int{'B'}}) U8(static_cast<uint8_t>(c));
    // Tells the reader the byte order: 1 for little-endian, 0 for big-endian. The number closing
    // the header is already written in that order.
    U8(big_ ? 0 : 1);
    for (int c : {4, 4, 4, 6, 8, 9, 9, 8}) U8(static_cast<uint8_t>(c));
    F64(31415926.535897933);
  }
  // The fields carry no names or offsets, so their order is the format and must match what the
  // loader reads. Each list is preceded by its count.
  void Function(const Fn& f) {
    Str(f.source, f.source.empty());
    U32(static_cast<uint32_t>(f.linedefined));
    U8(f.nups);
    U8(f.params);
    U8(f.vararg);
    U8(f.maxstack);
    U32(static_cast<uint32_t>(f.lines.size()));
    for (int32_t l : f.lines) U32(static_cast<uint32_t>(l));
    U32(0);  // locals
    U32(static_cast<uint32_t>(f.upnames.size()));
    for (const auto& n : f.upnames) Str(n, false);
    U32(static_cast<uint32_t>(f.k.size()));
    for (const Const& c : f.k) {
      // A type byte comes before each constant: 0 for nil, which has no payload, 3 for a number
      // and 4 for a string.
      if (std::holds_alternative<Nil>(c)) {
        U8(0);
      } else if (auto* d = std::get_if<double>(&c)) {
        U8(3);
        F64(*d);
      } else {
        U8(4);
        Str(std::get<std::string>(c), false);
      }
    }
    U32(static_cast<uint32_t>(f.sub.size()));
    // Nested functions are written in full, recursively, before the code of the function that
    // holds them.
    for (const Fn& s : f.sub) Function(s);
    U32(static_cast<uint32_t>(f.code.size()));
    for (uint32_t i : f.code) U32(i);
  }

 private:
  bool big_;
};

inline std::vector<uint8_t> Chunk(const Fn& main, bool big = false) {
  Bytes b(big);
  b.Header();
  b.Function(main);
  return b.out;
}

// A file that cannot be opened gives an empty vector, not an error.
inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string Fixture(const std::string& name) { return std::string(QZ_VM_FIXTURES) + "/" + name; }

// Instruction shorthands.
inline uint32_t ABC(int op, int a, int b, int c) { return VmMakeABC(op, a, b, c); }
inline uint32_t ABx(int op, int a, int bx) { return VmMakeABx(op, a, bx); }
inline uint32_t AsBx(int op, int a, int sbx) { return VmMakeAsBx(op, a, sbx); }
inline uint32_t Jmp(int sj, bool gosub = false) { return VmMakeJump(sj, gosub); }
inline uint32_t Ret0() { return ABC(OP_RETURN, 0, 1, 0); }
// Operand for constant k: the offset sets it apart from a register number, so RK(0) is kVmRKBase.
inline int RK(int k) { return kVmRKBase + k; }

// A main function with line i + 1 for instruction i.
inline Fn Main(std::vector<uint32_t> code, std::vector<Const> k, int maxstack = 8) {
  Fn f;
  f.source = "@t.qzs";
  f.code = std::move(code);
  f.k = std::move(k);
  f.maxstack = static_cast<uint8_t>(maxstack);
  for (size_t i = 0; i < f.code.size(); i++) f.lines.push_back(static_cast<int32_t>(i + 1));
  return f;
}

// A machine with the test commands print (collects its arguments into
// `printed`), fail(code) and setstop().
class VmFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The error state and GosubDepth are global and outlive a test, so they are reset here before
    // the machine opens and again in TearDown.
    ResetErrorState();
    GosubDepth = 0;
    InstallCommandRoad();
    L = VmOpen();
    ASSERT_NE(L, nullptr);
    // The handlers below are lambdas without captures, so they reach the running fixture through
    // this static pointer. It has to be set before a chunk calls print.
    current = this;
    Register("print", [](qzVmState* s) {
      std::string line;
      for (int i = 1; i <= VmGetTop(s); i++) {
        if (i > 1) line += '\t';
        size_t n = 0;
        const char* t = VmToString(s, i);
        if (t) {
          // The length comes from the VM because the text may contain zero bytes.
          n = VmStrLen(s, i);
          line.append(t, n);
        } else {
          line += VmTypeName(VmType(s, i));
        }
      }
      current->printed.push_back(line);
      return 0;
    });
    Register("fail", [](qzVmState* s) { return static_cast<int>(VmCheckNumber(s, 1)); });
    Register("setstop", [](qzVmState*) {
      RequestStop();
      return 0;
    });
  }
  void TearDown() override {
    if (L) VmClose(L);
    current = nullptr;
    ResetErrorState();
    GosubDepth = 0;
  }
  // The key is pushed before the value, and VmRawSet then stores the pair in the globals table.
  void Register(const char* name, qzVmHandler h) {
    VmPushLiteral(L, name);
    VmPushCommand(L, h, 0);
    VmRawSet(L, kVmGlobalsIndex);
  }
  int Load(const std::vector<uint8_t>& bytes) { return VmLoadBuffer(L, bytes, "=test"); }
  // Loads and runs; returns the load error or the run's status.
  int Run(const std::vector<uint8_t>& bytes) {
    // A load error is returned before anything runs, so a non-zero result can come from either
    // step.
    if (int s = Load(bytes)) return s;
    return VmProtectedCall(L, 0, 0, 0);
  }
  int Run(const Fn& main) { return Run(Chunk(main)); }

  qzVmState* L = nullptr;
  std::vector<std::string> printed;
  static inline VmFixture* current = nullptr;
};

}  // namespace vmtest
