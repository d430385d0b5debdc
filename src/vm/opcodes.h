// The instruction set in one table: every opcode with its operand-mode byte.
// The enum, the checker's mode table and the debug names are all generated
// from QZ_VM_OPCODES, so an opcode is added or changed in one place.
#pragma once

#include <cstdint>

// Mode byte: bits 0-1 operand form, then flags (see the kVmMode* constants).
#define QZ_VM_OPCODES(X) \
  X(MOVE, 0x24)          \
  X(LOADK, 0x61)         \
  X(LOADBOOL, 0x20)      \
  X(LOADNIL, 0x24)       \
  X(GETUPVAL, 0x20)      \
  X(GETGLOBAL, 0x61)     \
  X(GETTABLE, 0x34)      \
  X(SETGLOBAL, 0x41)     \
  X(SETUPVAL, 0x00)      \
  X(SETTABLE, 0x18)      \
  X(NEWTABLE, 0x20)      \
  X(ADD, 0x38)           \
  X(SUB, 0x38)           \
  X(MUL, 0x38)           \
  X(DIV, 0x38)           \
  X(DIVINT, 0x38)        \
  X(MOD, 0x38)           \
  X(LSH, 0x38)           \
  X(RSH, 0x38)           \
  X(OR, 0x38)            \
  X(AND, 0x38)           \
  X(XOR, 0x38)           \
  X(POW, 0x38)           \
  X(UNM, 0x24)           \
  X(NOT, 0x24)           \
  X(BNOT, 0x24)          \
  X(CONCAT, 0x34)        \
  X(JMP, 0x03)           \
  X(EQ, 0x98)            \
  X(LT, 0x98)            \
  X(LE, 0x98)            \
  X(TEST, 0xA4)          \
  X(CALL, 0x00)          \
  X(TAILCALL, 0x00)      \
  X(RETURN, 0x00)        \
  X(FORLOOP, 0x02)       \
  X(TFORLOOP, 0x80)      \
  X(TFORPREP, 0x02)      \
  X(SETLIST, 0x01)       \
  X(SETLISTO, 0x01)      \
  X(CLOSE, 0x00)         \
  X(CLOSURE, 0x21)       \
  X(SELF, 0x34)

enum qzVmOpcode : uint8_t {
#define QZ_X(name, mode) OP_##name,
  QZ_VM_OPCODES(QZ_X)
#undef QZ_X
  OP_COUNT_  // 43
};

inline constexpr int kVmOpcodeCount = OP_COUNT_;

// Operand forms (mode bits 0-1).
inline constexpr uint8_t kVmModeABC = 0, kVmModeABx = 1, kVmModeAsBx = 2, kVmModeSJ = 3;
// Mode flags.
inline constexpr uint8_t kVmModeBReg = 0x04;    // B is a register
inline constexpr uint8_t kVmModeBRK = 0x08;     // B is a register or constant
inline constexpr uint8_t kVmModeCRK = 0x10;     // C is a register or constant
inline constexpr uint8_t kVmModeSetsA = 0x20;   // the instruction sets R(A)
inline constexpr uint8_t kVmModeKBx = 0x40;     // Bx is a constant index
inline constexpr uint8_t kVmModeTest = 0x80;    // a test followed by a jump

inline constexpr uint8_t kVmOpModes[kVmOpcodeCount] = {
#define QZ_X(name, mode) mode,
    QZ_VM_OPCODES(QZ_X)
#undef QZ_X
};

inline constexpr const char* kVmOpNames[kVmOpcodeCount] = {
#define QZ_X(name, mode) #name,
    QZ_VM_OPCODES(QZ_X)
#undef QZ_X
};

static_assert(OP_SELF == 42 && OP_JMP == 27 && OP_CALL == 32 && OP_CLOSURE == 41);

// Instruction word: opcode bits 0-5, C bits 6-14, B bits 15-23, A bits 24-31;
// Bx = bits 6-23; sJ = bits 6-29 (its top bits overlap A; A's bits 31..30 = "10" mark a Gosub).
using qzVmInstruction = uint32_t;

inline constexpr int kVmRKBase = 250;           // RK(x) >= 250 names constant x - 250
inline constexpr int kVmMaxSBx = 131071;        // sBx = Bx - 131071
inline constexpr int kVmMaxSJ = 8388607;        // sJ = field - 8388607
inline constexpr int kVmMaxRegisters = 250;

constexpr int VmGetOp(qzVmInstruction i) { return static_cast<int>(i & 0x3F); }
constexpr int VmGetA(qzVmInstruction i) { return static_cast<int>(i >> 24); }
constexpr int VmGetB(qzVmInstruction i) { return static_cast<int>((i >> 15) & 0x1FF); }
constexpr int VmGetC(qzVmInstruction i) { return static_cast<int>((i >> 6) & 0x1FF); }
constexpr int VmGetBx(qzVmInstruction i) { return static_cast<int>((i >> 6) & 0x3FFFF); }
constexpr int VmGetSBx(qzVmInstruction i) { return VmGetBx(i) - kVmMaxSBx; }
constexpr int VmGetSJ(qzVmInstruction i) { return static_cast<int>((i >> 6) & 0xFFFFFF) - kVmMaxSJ; }
constexpr bool VmIsGosubJump(qzVmInstruction i) { return (i >> 30) == 2; }
constexpr bool VmIsK(int x) { return x >= kVmRKBase; }

constexpr qzVmInstruction VmMakeABC(int op, int a, int b, int c) {
  return static_cast<uint32_t>(op) | static_cast<uint32_t>(c) << 6 | static_cast<uint32_t>(b) << 15 |
         static_cast<uint32_t>(a) << 24;
}
constexpr qzVmInstruction VmMakeABx(int op, int a, int bx) {
  return static_cast<uint32_t>(op) | static_cast<uint32_t>(bx) << 6 | static_cast<uint32_t>(a) << 24;
}
constexpr qzVmInstruction VmMakeAsBx(int op, int a, int sbx) { return VmMakeABx(op, a, sbx + kVmMaxSBx); }
constexpr qzVmInstruction VmMakeJump(int sj, bool gosub = false) {
  return static_cast<uint32_t>(OP_JMP) | (static_cast<uint32_t>(sj + kVmMaxSJ) & 0xFFFFFFu) << 6 |
         (gosub ? 0x80000000u : 0u);
}

// NEWTABLE's array size, (B AND 7) shifted left by (B >> 3), in 64 bits; a
// shift that could leave 64 bits gives a size above any limit.
constexpr int64_t VmNewTableArraySize(int b) {
  const int64_t mant = b & 7;
  const int shift = b >> 3;
  if (mant == 0) return 0;
  return shift > 40 ? (int64_t{1} << 40) : mant << shift;
}
