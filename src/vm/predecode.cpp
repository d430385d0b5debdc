// Makes the executor's form of a function's code. It runs after the checker,
// so every register, constant and jump it looks at is known to be in range.
#include "vm/predecode.h"

namespace {

constexpr uint16_t Offset(int slot) { return static_cast<uint16_t>(slot * static_cast<int>(sizeof(qzVmValue))); }

// The operator forms of each opcode, from the table's "forms" column: their
// kind and the handler number of the first.
enum class Forms : uint8_t { None, Arith, CompareK, CompareN };
struct OperatorForms {
  Forms kind;
  uint8_t first;
};
#define QZ_FIRST_None(name) 0
#define QZ_FIRST_Arith(name) XOP_##name##_RR
#define QZ_FIRST_CompareK(name) XOP_##name##_RR_F
#define QZ_FIRST_CompareN(name) XOP_##name##_RR_F
constexpr OperatorForms kOperatorForms[kVmOpcodeCount] = {
#define QZ_X(name, form, a, b, c, next, forms) {Forms::forms, QZ_FIRST_##forms(name)},
    QZ_VM_OPCODES(QZ_X)
#undef QZ_X
};
#undef QZ_FIRST_None
#undef QZ_FIRST_Arith
#undef QZ_FIRST_CompareK
#undef QZ_FIRST_CompareN

// An RK operand: whether it names a constant, and its byte offset from the
// frame base or from the constants.
struct Operand {
  bool isK;
  bool isNumber;  // a number constant
  uint16_t offset;
};

Operand RK(const qzVmProto* pt, int x) {
  if (!VmIsK(x)) return {false, false, Offset(x)};
  const int j = x - kVmRKBase;
  return {true, pt->k[j].tag == kVmTagNumber, Offset(j)};
}

qzVmXInstruction Generic(qzVmInstruction i) {
  qzVmXInstruction x{};
  x.op = static_cast<uint8_t>(VmGetOp(i));
  x.raw = i;
  return x;
}

qzVmXInstruction ABC(int op, int a, uint16_t b, uint16_t c) {
  qzVmXInstruction x{};
  x.op = static_cast<uint8_t>(op);
  x.a = Offset(a);
  x.bc[0] = b;
  x.bc[1] = c;
  return x;
}

qzVmXInstruction AsX(int op, int a, int32_t sx) {
  qzVmXInstruction x{};
  x.op = static_cast<uint8_t>(op);
  x.a = Offset(a);
  x.sx = sx;
  return x;
}

// Arithmetic with register and number-constant forms (first of three: RR,
// RN, NR); two constants, or a constant that is not a number, stay generic.
qzVmXInstruction Arith(const qzVmProto* pt, qzVmInstruction i, int first) {
  const Operand b = RK(pt, VmGetB(i)), c = RK(pt, VmGetC(i));
  if (!b.isK && !c.isK) return ABC(first, VmGetA(i), b.offset, c.offset);
  if (!b.isK && c.isNumber) return ABC(first + 1, VmGetA(i), b.offset, c.offset);
  if (b.isNumber && !c.isK) return ABC(first + 2, VmGetA(i), b.offset, c.offset);
  return Generic(i);
}

// A compare (first of six: RR, RK, KR jumping when false, then when true),
// with any constant or with number constants only. An expected result
// other than 0 or 1 never matches, which only the opcode's handler keeps.
qzVmXInstruction Compare(const qzVmProto* pt, qzVmInstruction i, int first, bool anyConstant) {
  const Operand b = RK(pt, VmGetB(i)), c = RK(pt, VmGetC(i));
  const bool bConst = anyConstant ? b.isK : b.isNumber;
  const bool cConst = anyConstant ? c.isK : c.isNumber;
  if (VmGetA(i) > 1) return Generic(i);
  first += 3 * VmGetA(i);
  if (!b.isK && !c.isK) return ABC(first, 0, b.offset, c.offset);
  if (!b.isK && cConst) return ABC(first + 1, 0, b.offset, c.offset);
  if (bConst && !c.isK) return ABC(first + 2, 0, b.offset, c.offset);
  return Generic(i);
}

qzVmXInstruction Predecode(const qzVmProto* pt, qzVmInstruction i) {
  const int a = VmGetA(i);
  const OperatorForms& forms = kOperatorForms[VmGetOp(i)];
  switch (forms.kind) {
    case Forms::Arith: return Arith(pt, i, forms.first);
    case Forms::CompareK: return Compare(pt, i, forms.first, true);
    case Forms::CompareN: return Compare(pt, i, forms.first, false);
    case Forms::None: break;
  }
  switch (VmGetOp(i)) {
    case OP_MOVE: return ABC(XOP_MOVE, a, Offset(VmGetB(i)), 0);
    case OP_LOADK: return AsX(XOP_LOADK, a, VmGetBx(i) * static_cast<int32_t>(sizeof(qzVmValue)));
    case OP_GETUPVAL: return ABC(XOP_GETUPVAL, a, static_cast<uint16_t>(VmGetB(i)), 0);
    case OP_SETUPVAL: return ABC(XOP_SETUPVAL, a, static_cast<uint16_t>(VmGetB(i)), 0);
    case OP_GETGLOBAL: return AsX(XOP_GETGLOBAL, a, VmGetBx(i) * static_cast<int32_t>(sizeof(qzVmValue)));
    case OP_SETGLOBAL: return AsX(XOP_SETGLOBAL, a, VmGetBx(i) * static_cast<int32_t>(sizeof(qzVmValue)));
    case OP_GETTABLE: {
      const Operand c = RK(pt, VmGetC(i));
      return ABC(c.isK ? XOP_GETTABLE_K : XOP_GETTABLE_R, a, Offset(VmGetB(i)), c.offset);
    }
    case OP_SETTABLE: {
      const Operand b = RK(pt, VmGetB(i)), c = RK(pt, VmGetC(i));
      const int op = b.isK ? (c.isK ? XOP_SETTABLE_KK : XOP_SETTABLE_KR) : (c.isK ? XOP_SETTABLE_RK : XOP_SETTABLE_RR);
      return ABC(op, a, b.offset, c.offset);
    }
    case OP_TEST:
      // The jump is taken unless the falseness of R(B) matches C exactly.
      if (VmGetC(i) > 1) return Generic(i);
      return ABC(VmGetC(i) != 0 ? XOP_TEST_T : XOP_TEST_F, a, Offset(VmGetB(i)), 0);
    case OP_JMP:
      // Both kinds keep the distance where a compare or TEST before them reads it.
      return AsX(VmIsGosubJump(i) ? XOP_GOSUB : XOP_JMP, 0, VmGetSJ(i));
    case OP_CALL:
    case OP_TAILCALL: {
      // B is kept as the byte offset of the arguments' end from R(A), 0 for
      // arguments up to the top; a return reads the wanted count (C) of the
      // CALL it goes back to.
      const int b = VmGetB(i);
      const int op = VmGetOp(i) == OP_TAILCALL ? XOP_TAILCALL : b != 0 ? XOP_CALL : XOP_CALL_V;
      return ABC(op, a, Offset(b), static_cast<uint16_t>(VmGetC(i)));
    }
    case OP_RETURN:
      if (VmGetB(i) == 2 && VmGetC(i) == 0) return ABC(XOP_RETURN1, a, 0, 0);
      return Generic(i);
    case OP_FORLOOP: return AsX(XOP_FORLOOP, a, VmGetSBx(i));
    default: return Generic(i);
  }
}

}  // namespace

void VmPredecode(qzVmState* L, qzVmProto* pt) {
  const int32_t n = pt->sizecode;
  qzVmXInstruction* x = VmNewArray<qzVmXInstruction>(L, static_cast<size_t>(n));
  pt->xcode = x;
  for (int32_t pc = 0; pc < n; pc++) {
    const qzVmInstruction i = pt->code[pc];
    x[pc] = Predecode(pt, i);
    if (VmGetOp(i) == OP_CLOSURE) {
      // CLOSURE reads its capture pseudo-instructions as loaded.
      const int nup = pt->p[VmGetBx(i)]->nups;
      for (int j = 1; j <= nup; j++) x[pc + j] = Generic(pt->code[pc + j]);
      pc += nup;
    }
  }
}
