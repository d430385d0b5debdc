// The code checker and the code scanner behind VmGetObjectName.
//
// Chunks are untrusted input (scripts may load any file as a function), so
// the checker proves, before a function can run, that every register,
// constant, upvalue and jump target an instruction can reach lies inside the
// function's frame and code. The executor relies on it and checks nothing
// that this file already proved.
#include "vm/chunk.h"

#include "base/error_codes.h"
#include "vm/call.h"
#include "vm/opcodes.h"

namespace {

bool IsRK(int x, int S, int K) { return x < S || (x >= kVmRKBase && x - kVmRKBase < K); }
bool InCode(int64_t dest, int N) { return dest >= 0 && dest < N; }

}  // namespace

int VmCheckCodeStatus(const qzVmProto* pt) { return VmScanCodeStatus(pt, pt->sizecode, -1, nullptr); }

int VmScanCodeStatus(const qzVmProto* pt, int lastpc, int reg, int* setter) {
  const int S = pt->maxstacksize;
  const int K = pt->sizek;
  const int N = pt->sizecode;
  if (S > kVmMaxRegisters) return kErrBadBytecode;
  if (pt->sizelineinfo != 0 && pt->sizelineinfo != N) return kErrBadBytecode;
  if (N <= 0 || VmGetOp(pt->code[N - 1]) != OP_RETURN) return kErrBadBytecode;
  // Fixed parameters and the vararg table must fit the frame.
  if (int{pt->numparams} + (pt->is_vararg ? 1 : 0) > S) return kErrBadBytecode;
  if (lastpc > N) lastpc = N;

  int last = N - 1;  // no setter found: the function's last instruction
  for (int pc = 0; pc < lastpc; pc++) {
    const qzVmInstruction i = pt->code[pc];
    const int op = VmGetOp(i);
    if (op >= kVmOpcodeCount) return kErrBadBytecode;
    const int a = VmGetA(i);
    const uint8_t mode = kVmOpModes[op];
    int b = 0, c = 0;
    if (op != OP_JMP && a >= S) return kErrBadBytecode;
    switch (mode & 3) {
      case kVmModeABC:
        b = VmGetB(i);
        c = VmGetC(i);
        if (mode & kVmModeBReg) {
          if (b >= S) return kErrBadBytecode;
        } else if (mode & kVmModeBRK) {
          if (!IsRK(b, S, K)) return kErrBadBytecode;
        }
        if ((mode & kVmModeCRK) && !IsRK(c, S, K)) return kErrBadBytecode;
        break;
      case kVmModeABx:
        b = VmGetBx(i);
        if ((mode & kVmModeKBx) && b >= K) return kErrBadBytecode;
        break;
      case kVmModeAsBx: b = VmGetSBx(i); break;
      case kVmModeSJ: b = VmGetSJ(i); break;
    }
    if (mode & kVmModeSetsA) {
      if (a == reg) last = pc;
    }
    if (mode & kVmModeTest) {
      if (pc + 2 >= N) return kErrBadBytecode;
      if (VmGetOp(pt->code[pc + 1]) != OP_JMP) return kErrBadBytecode;
    }
    switch (op) {
      case OP_LOADBOOL:
        if (c != 0 && pc + 2 >= N) return kErrBadBytecode;
        break;
      case OP_LOADNIL:
        if (a <= reg && reg <= b) last = pc;
        break;
      case OP_GETUPVAL:
      case OP_SETUPVAL:
        if (b >= pt->nups) return kErrBadBytecode;
        break;
      case OP_GETGLOBAL:
      case OP_SETGLOBAL:
        if (pt->k[b].tag != kVmTagString) return kErrBadBytecode;
        break;
      case OP_NEWTABLE: {
        // Sizes computed in 64 bits; the executor refuses more than 2^24 (kErrTableOverflow).
        const int64_t narray = VmNewTableArraySize(b);
        if (narray > kVmMaxArrayKey || c > kVmMaxHashBits) return kErrTableOverflow;
        break;
      }
      case OP_CONCAT:
        if (c >= kVmRKBase || b >= c) return kErrBadBytecode;
        break;
      case OP_JMP: {
        const int64_t dest = int64_t{pc} + 1 + b;
        if (!InCode(dest, N)) return kErrBadBytecode;
        // The scanner follows forward jumps that stay within the searched range.
        if (reg >= 0 && b > 0 && dest <= lastpc) pc += b;
        break;
      }
      case OP_CALL:
      case OP_TAILCALL:
        if (b != 0 && a + b - 1 >= S) return kErrBadBytecode;
        if (c == 0) {
          if (pc + 1 >= N) return kErrBadBytecode;
          const qzVmInstruction n = pt->code[pc + 1];
          const int nop = VmGetOp(n);
          const bool open = ((nop == OP_CALL || nop == OP_TAILCALL || nop == OP_RETURN) && VmGetB(n) == 0) ||
                            nop == OP_SETLISTO;
          if (!open) return kErrBadBytecode;
        } else if (c > 1 && a + c - 2 >= S) {
          return kErrBadBytecode;
        }
        if (reg >= a) last = pc;
        break;
      case OP_RETURN:
        // Every value-returning form (C other than 1) copies R(A)..R(A+B-2).
        if (c != 1 && b > 1 && a + b - 2 >= S) return kErrBadBytecode;
        break;
      case OP_FORLOOP:
        if (!InCode(int64_t{pc} + 1 + b, N) || a + 2 >= S) return kErrBadBytecode;
        break;
      case OP_TFORPREP:
        if (!InCode(int64_t{pc} + 1 + b, N) || a + 1 >= S) return kErrBadBytecode;
        break;
      case OP_TFORLOOP:
        // Writes R(A+C+3) .. R(A+C+5) and sets the top to R(A+C+6).
        if (a + VmGetC(i) + 5 >= S) return kErrBadBytecode;
        break;
      case OP_SETLIST:
        if (a + (b % 32) + 1 >= S) return kErrBadBytecode;
        break;
      case OP_CLOSURE: {
        if (b >= pt->sizep) return kErrBadBytecode;
        const int nup = pt->p[b]->nups;
        if (pc + nup >= N) return kErrBadBytecode;
        for (int j = 1; j <= nup; j++) {
          const int pop = VmGetOp(pt->code[pc + j]);
          if (pop != OP_MOVE && pop != OP_GETUPVAL) return kErrBadBytecode;
        }
        if (reg >= 0) pc += nup;  // the capture pseudo-instructions set no register
        break;
      }
      case OP_SELF:
        if (a + 1 >= S) return kErrBadBytecode;
        if (reg == a + 1) last = pc;
        break;
      default: break;
    }
  }
  if (setter) *setter = last;
  return 0;
}

int VmScanCode(const qzVmProto* pt, int lastpc, int reg) {
  int setter = -1;
  if (VmScanCodeStatus(pt, lastpc, reg, &setter) != 0) return -1;
  return reg < 0 ? 0 : setter;
}
