// The executor's own instruction forms (qzVmXInstruction) and the pass that
// makes them from a function's checked code.
#pragma once

#include "vm/object.h"
#include "vm/opcodes.h"

// Handler numbers after the opcodes. R is a register, K a constant, N a
// number constant (known when the function is loaded: constants never
// change), so the handler tests the tags of registers only. A compare or
// TEST ending in _T takes its JMP when the result is true, in _F when false.
//
// An operator's forms come from the "forms" column of QZ_VM_OPCODES, as
// X(name) for each: arithmetic takes RR, RN, NR; a compare RR, RK, KR jumping
// when false, then the same jumping when true, K being any constant
// (CompareK) or a number constant (CompareN).
// clang-format off
#define QZ_VM_FORMS_None(X, name)
#define QZ_VM_FORMS_Arith(X, name) X(name##_RR) X(name##_RN) X(name##_NR)
#define QZ_VM_COMPARE_FORMS(X, name, k) \
  X(name##_RR_F) X(name##_R##k##_F) X(name##_##k##R_F) X(name##_RR_T) X(name##_R##k##_T) X(name##_##k##R_T)
#define QZ_VM_FORMS_CompareK(X, name) QZ_VM_COMPARE_FORMS(X, name, K)
#define QZ_VM_FORMS_CompareN(X, name) QZ_VM_COMPARE_FORMS(X, name, N)
// Every form in handler order, as X(name). FORMS is a row macro for
// QZ_VM_OPCODES that gives the row's operator forms through the same X:
//   #define QZ_FORMS(name, form, a, b, c, next, forms) QZ_VM_FORMS_##forms(QZ_X, name)
#define QZ_VM_XOPS(X, FORMS)                                          \
  X(MOVE) X(LOADK) X(GETUPVAL) X(SETUPVAL) X(GETGLOBAL) X(SETGLOBAL)  \
  X(GETTABLE_R) X(GETTABLE_K)                                         \
  X(SETTABLE_RR) X(SETTABLE_RK) X(SETTABLE_KR) X(SETTABLE_KK)         \
  QZ_VM_OPCODES(FORMS)                                                \
  X(TEST_F) X(TEST_T) X(JMP) X(GOSUB) X(CALL) X(CALL_V) X(TAILCALL) X(RETURN1) X(FORLOOP)
// clang-format on

enum qzVmXOp : uint8_t {
  XOP_FIRST_ = kVmOpcodeCount - 1,
#define QZ_X(name) XOP_##name,
#define QZ_FORMS(name, form, a, b, c, next, forms) QZ_VM_FORMS_##forms(QZ_X, name)
  QZ_VM_XOPS(QZ_X, QZ_FORMS)
#undef QZ_FORMS
#undef QZ_X
      XOP_END_
};

// Opcodes and forms together: every handler number below this has a handler.
inline constexpr int kVmHandlerCount = XOP_END_;
static_assert(kVmHandlerCount <= 256);

// Makes pt->xcode from pt->code, which the checker has accepted.
void VmPredecode(qzVmState* L, qzVmProto* pt);
