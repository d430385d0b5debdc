// The executor's own instruction forms (qzVmXInstruction) and the pass that
// makes them from a function's checked code.
#pragma once

#include "vm/object.h"
#include "vm/opcodes.h"

// Handler numbers after the opcodes. R is a register, K a constant, N a
// number constant (known when the function is loaded: constants never
// change), so the handler tests the tags of registers only. A compare or
// TEST ending in _T takes its JMP when the result is true, in _F when false.
#define QZ_VM_COMPARE_XOPS(X, name, k) \
  X(name##_RR_F) X(name##_R##k##_F) X(name##_##k##R_F) X(name##_RR_T) X(name##_R##k##_T) X(name##_##k##R_T)
#define QZ_VM_XOPS(X)                                                         \
  X(MOVE) X(LOADK) X(GETUPVAL) X(SETUPVAL) X(GETGLOBAL) X(SETGLOBAL)          \
  X(GETTABLE_R) X(GETTABLE_K)                                                 \
  X(SETTABLE_RR) X(SETTABLE_RK) X(SETTABLE_KR) X(SETTABLE_KK)                 \
  X(ADD_RR) X(ADD_RN) X(ADD_NR) X(SUB_RR) X(SUB_RN) X(SUB_NR)                 \
  X(MUL_RR) X(MUL_RN) X(MUL_NR) X(DIV_RR) X(DIV_RN) X(DIV_NR)                 \
  X(DIVINT_RR) X(DIVINT_RN) X(DIVINT_NR) X(MOD_RR) X(MOD_RN) X(MOD_NR)        \
  QZ_VM_COMPARE_XOPS(X, EQ, K) QZ_VM_COMPARE_XOPS(X, LT, N) QZ_VM_COMPARE_XOPS(X, LE, N) \
  X(TEST_F) X(TEST_T) X(JMP) X(GOSUB) X(CALL) X(CALL_V) X(TAILCALL) X(RETURN1) X(FORLOOP)

enum qzVmXOp : uint8_t {
  XOP_FIRST_ = kVmOpcodeCount - 1,
#define QZ_X(name) XOP_##name,
  QZ_VM_XOPS(QZ_X)
#undef QZ_X
  XOP_END_
};

// Opcodes and forms together: every handler number below this has a handler.
inline constexpr int kVmHandlerCount = XOP_END_;
static_assert(kVmHandlerCount <= 256);

// Makes pt->xcode from pt->code, which the checker has accepted.
void VmPredecode(qzVmState* L, qzVmProto* pt);
