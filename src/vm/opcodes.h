// The instruction set in one table: every opcode with its operand modes, the
// executor's operator forms and what it does. The enum, the checker's mode
// table, the debug names and the predecoder's forms are all generated from
// QZ_VM_OPCODES, so an opcode is added or changed in one place.
#pragma once

#include <cstdint>

// The columns:
//   form   the operand layout: ABC, ABx, AsBx or SJ (see the instruction word below)
//   A      Set: the instruction sets R(A), and the name scanner takes it as that register's setter;
//          R: a register used otherwise; U: a number (a compare's expected result); N: no A field
//   B, C   N: not used; U: a number the instruction uses itself (a count, an index, a flag);
//          R: a register; RK: a register, or a constant from kVmRKBase up; K: Bx is a constant index;
//          J: a jump distance (sBx, sJ)
//   next   Jmp: a JMP follows, which the instruction takes or skips; Any: anything may follow
//   forms  the executor's own forms for the operator's operand kinds (predecode.h): Arith, CompareK
//          (a compare with any constant), CompareN (with number constants only), or None
// A count of 0 in CALL, TAILCALL and RETURN (B) or CALL (C) means up to the top.
//  name       form  A    B   C   next forms     what it does
#define QZ_VM_OPCODES(X)                                                                                      \
  X(MOVE, ABC, Set, R, N, Any, None)      /* R(A) := R(B) */                                                  \
  X(LOADK, ABx, Set, K, N, Any, None)     /* R(A) := K(Bx) */                                                 \
  X(LOADBOOL, ABC, Set, U, U, Any, None)  /* R(A) := B; C other than 0 skips the next instruction */          \
  X(LOADNIL, ABC, Set, R, N, Any, None)   /* R(A) .. R(B) := nil */                                           \
  X(GETUPVAL, ABC, Set, U, N, Any, None)  /* R(A) := UpValue[B] */                                            \
  X(GETGLOBAL, ABx, Set, K, N, Any, None) /* R(A) := Globals[K(Bx)] */                                        \
  X(GETTABLE, ABC, Set, R, RK, Any, None) /* R(A) := R(B)[RK(C)] */                                           \
  X(SETGLOBAL, ABx, R, K, N, Any, None)   /* Globals[K(Bx)] := R(A) */                                        \
  X(SETUPVAL, ABC, R, U, N, Any, None)    /* UpValue[B] := R(A) */                                            \
  X(SETTABLE, ABC, R, RK, RK, Any, None)  /* R(A)[RK(B)] := RK(C) */                                          \
  X(NEWTABLE, ABC, Set, U, U, Any, None)  /* R(A) := {} (array size from B, hash size 2^C) */                 \
  X(ADD, ABC, Set, RK, RK, Any, Arith)    /* R(A) := RK(B) + RK(C) */                                         \
  X(SUB, ABC, Set, RK, RK, Any, Arith)    /* R(A) := RK(B) - RK(C) */                                         \
  X(MUL, ABC, Set, RK, RK, Any, Arith)    /* R(A) := RK(B) * RK(C) */                                         \
  X(DIV, ABC, Set, RK, RK, Any, Arith)    /* R(A) := RK(B) / RK(C) */                                         \
  X(DIVINT, ABC, Set, RK, RK, Any, Arith) /* R(A) := RK(B) / RK(C) in 32-bit integers */                      \
  X(MOD, ABC, Set, RK, RK, Any, Arith)    /* R(A) := RK(B) % RK(C) in 32-bit integers */                      \
  X(LSH, ABC, Set, RK, RK, Any, None)     /* R(A) := RK(B) << RK(C) in 32 bits */                             \
  X(RSH, ABC, Set, RK, RK, Any, None)     /* R(A) := RK(B) >> RK(C) in 32 bits */                             \
  X(OR, ABC, Set, RK, RK, Any, None)      /* R(A) := RK(B) | RK(C) in 32 bits */                              \
  X(AND, ABC, Set, RK, RK, Any, None)     /* R(A) := RK(B) & RK(C) in 32 bits */                              \
  X(XOR, ABC, Set, RK, RK, Any, None)     /* R(A) := RK(B) ^ RK(C) in 32 bits */                              \
  X(POW, ABC, Set, RK, RK, Any, None)     /* R(A) := RK(B) to the power RK(C) */                              \
  X(UNM, ABC, Set, R, N, Any, None)       /* R(A) := -R(B) */                                                 \
  X(NOT, ABC, Set, R, N, Any, None)       /* R(A) := 1 if R(B) is false, else 0 */                            \
  X(BNOT, ABC, Set, R, N, Any, None)      /* R(A) := ~R(B) in 32 bits */                                      \
  X(CONCAT, ABC, Set, R, RK, Any, None)   /* R(A) := R(B) .. ... .. R(C), C a register */                     \
  X(JMP, SJ, N, J, N, Any, None)          /* pc += sJ; a Gosub (bits 31-30 = 10) keeps the return position */ \
  X(EQ, ABC, U, RK, RK, Jmp, CompareK)    /* takes the JMP if (RK(B) == RK(C)) == A */                        \
  X(LT, ABC, U, RK, RK, Jmp, CompareN)    /* takes the JMP if (RK(B) < RK(C)) == A */                         \
  X(LE, ABC, U, RK, RK, Jmp, CompareN)    /* takes the JMP if (RK(B) <= RK(C)) == A */                        \
  X(TEST, ABC, Set, R, U, Jmp, None)      /* unless (R(B) is false) == C: R(A) := R(B), takes the JMP */      \
  X(CALL, ABC, R, U, U, Any, None)        /* R(A) .. R(A+C-2) := R(A)(R(A+1) .. R(A+B-1)) */                  \
  X(TAILCALL, ABC, R, U, U, Any, None)    /* return R(A)(R(A+1) .. R(A+B-1)) */                               \
  X(RETURN, ABC, R, U, U, Any, None)      /* return R(A) .. R(A+B-2); C 1 returns from a Gosub */             \
  X(FORLOOP, AsBx, R, J, N, Any, None)    /* if R(A) + R(A+2) is within R(A+1): R(A) := it, pc += sBx */      \
  X(TFORLOOP, ABC, R, N, U, Jmp, None)    /* R(A+2) .. R(A+2+C) := R(A)(R(A+1), R(A+2)); JMP if not nil */    \
  X(TFORPREP, AsBx, R, J, N, Any, None)   /* for a table R(A): R(A+1) := R(A), R(A) := next; pc += sBx */     \
  X(SETLIST, ABx, R, U, N, Any, None)     /* R(A)[Bx - Bx % 32 + j] := R(A+j), j = 1 .. Bx % 32 + 1 */        \
  X(SETLISTO, ABx, R, U, N, Any, None)    /* the same for R(A+1) up to the top */                             \
  X(CLOSE, ABC, R, N, N, Any, None)       /* closes the upvalues of R(A) and above */                         \
  X(CLOSURE, ABx, Set, U, N, Any, None)   /* R(A) := a closure of KPROTO[Bx]; its captures follow */          \
  X(SELF, ABC, Set, R, RK, Any, None)     /* R(A+1) := R(B); R(A) := R(B)[RK(C)] */

enum qzVmOpcode : uint8_t {
#define QZ_X(name, ...) OP_##name,
  QZ_VM_OPCODES(QZ_X)
#undef QZ_X
      OP_COUNT_  // 43
};

inline constexpr int kVmOpcodeCount = OP_COUNT_;

// Operand forms (mode bits 0-1).
inline constexpr uint8_t kVmModeABC = 0, kVmModeABx = 1, kVmModeAsBx = 2, kVmModeSJ = 3;
// Mode flags.
inline constexpr uint8_t kVmModeBReg = 0x04;   // B is a register
inline constexpr uint8_t kVmModeBRK = 0x08;    // B is a register or constant
inline constexpr uint8_t kVmModeCRK = 0x10;    // C is a register or constant
inline constexpr uint8_t kVmModeSetsA = 0x20;  // the instruction sets R(A)
inline constexpr uint8_t kVmModeKBx = 0x40;    // Bx is a constant index
inline constexpr uint8_t kVmModeTest = 0x80;   // a test followed by a jump

// The kinds the table's columns spell, and the checker's mode byte made from them.
enum class qzVmArgA : uint8_t { Set, R, U, N };
enum class qzVmArg : uint8_t { N, U, R, RK, K, J };
enum class qzVmNext : uint8_t { Any, Jmp };

constexpr uint8_t VmOpMode(uint8_t form, qzVmArgA a, qzVmArg b, qzVmArg c, qzVmNext next) {
  uint8_t mode = form;
  if (a == qzVmArgA::Set) mode |= kVmModeSetsA;
  if (b == qzVmArg::R) mode |= kVmModeBReg;
  if (b == qzVmArg::RK) mode |= kVmModeBRK;
  if (b == qzVmArg::K) mode |= kVmModeKBx;
  if (c == qzVmArg::RK) mode |= kVmModeCRK;
  if (next == qzVmNext::Jmp) mode |= kVmModeTest;
  return mode;
}

// The kinds each form can spell, so that no row names a kind its mode byte cannot hold: registers and
// constants in ABC, a constant index in ABx, jump distances in AsBx and SJ, and A missing only from SJ.
constexpr bool VmOpModeSpellable(uint8_t form, qzVmArgA a, qzVmArg b, qzVmArg c) {
  if ((a == qzVmArgA::N) != (form == kVmModeSJ)) return false;
  switch (form) {
    case kVmModeABC:
      return b != qzVmArg::K && b != qzVmArg::J && (c == qzVmArg::N || c == qzVmArg::U || c == qzVmArg::RK);
    case kVmModeABx: return (b == qzVmArg::U || b == qzVmArg::K) && c == qzVmArg::N;
    default: return b == qzVmArg::J && c == qzVmArg::N;
  }
}

#define QZ_X(name, form, a, b, c, next, forms) \
  static_assert(VmOpModeSpellable(kVmMode##form, qzVmArgA::a, qzVmArg::b, qzVmArg::c), #name);
QZ_VM_OPCODES(QZ_X)
#undef QZ_X

inline constexpr uint8_t kVmOpModes[kVmOpcodeCount] = {
#define QZ_X(name, form, a, b, c, next, forms) \
  VmOpMode(kVmMode##form, qzVmArgA::a, qzVmArg::b, qzVmArg::c, qzVmNext::next),
    QZ_VM_OPCODES(QZ_X)
#undef QZ_X
};

inline constexpr const char* kVmOpNames[kVmOpcodeCount] = {
#define QZ_X(name, ...) #name,
    QZ_VM_OPCODES(QZ_X)
#undef QZ_X
};

static_assert(OP_SELF == 42 && OP_JMP == 27 && OP_CALL == 32 && OP_CLOSURE == 41);

// Instruction word: opcode bits 0-5, C bits 6-14, B bits 15-23, A bits 24-31;
// Bx = bits 6-23; sJ = bits 6-29 (its top bits overlap A; A's bits 31..30 = "10" mark a Gosub).
using qzVmInstruction = uint32_t;

inline constexpr int kVmRKBase = 250;     // RK(x) >= 250 names constant x - 250
inline constexpr int kVmMaxSBx = 131071;  // sBx = Bx - 131071
inline constexpr int kVmMaxSJ = 8388607;  // sJ = field - 8388607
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
