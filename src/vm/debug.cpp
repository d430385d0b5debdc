// Debug information: call levels, activation records, object names and labels.
#include <cstring>
#include <string>

#include "base/ascii.h"
#include "base/error_codes.h"
#include "base/error_state.h"
#include "vm/api.h"
#include "vm/call.h"
#include "vm/number.h"
#include "vm/opcodes.h"

namespace {

// Answers questions about running functions and keeps script labels in the registry. VmGetStack
// turns a call level into a frame index in qzVmDebugInfo, which VmGetInfo, VmGetLocal and
// VmSetLocal resolve against L->base_ci, so the record is good only while that frame is on the
// call stack. Index 0 stands for a level lost to a tail call. Names come from the prototype:
// LocalName finds active locals, and VmGetObjectName traces other registers back to the
// instruction that set them. Label names are folded to lower case when stored and when looked up.
bool IsScriptFrame(const qzVmCallInfo* ci) { return !(ci->state & kVmCiCommand); }

const qzVmClosure* FrameClosure(const qzVmCallInfo* ci) {
  const qzVmValue* f = ci->base - 1;
  return f->tag == kVmTagFunction ? VmFn(f) : nullptr;
}

const qzVmProto* FrameProto(const qzVmCallInfo* ci) {
  const qzVmClosure* cl = FrameClosure(ci);
  return cl && !cl->isC ? cl->proto : nullptr;
}

// The n-th (from 1) local variable active at pc.
const char* LocalName(const qzVmProto* p, int n, int pc) {
  // A local is active for startpc <= pc < endpc. The loop stops at the first later start, so
  // entries must be ordered by startpc. The n-th active local lives in register n - 1, which is
  // why callers pass reg + 1 or use base[n - 1].
  for (int i = 0; i < p->sizelocvars && p->locvars[i].startpc <= pc; i++) {
    if (pc < p->locvars[i].endpc) {
      if (--n == 0) return p->locvars[i].varname ? p->locvars[i].varname->data() : nullptr;
    }
  }
  return nullptr;
}

const char* KString(const qzVmProto* p, int x) {
  // The index is not compared with sizek here: VmGetObjectName calls this only after VmScanCode
  // has checked the instruction's operands.
  if (VmIsK(x) && p->k[x - kVmRKBase].tag == kVmTagString) return VmStr(&p->k[x - kVmRKBase])->data();
  return "?";
}

void FuncInfo(qzVmDebugInfo* ar, const qzVmClosure* cl) {
  if (cl == nullptr || cl->isC) {
    ar->source = "=[C]";
    ar->linedefined = -1;
    ar->what = "C";
  } else {
    const qzVmProto* p = cl->proto;
    ar->source = p->source ? p->source->data() : "=?";
    ar->linedefined = p->linedefined;
    ar->what = p->linedefined == 0 ? "main" : "Corvalune";
  }
  VmShortSourceName(ar->short_src, ar->source, kVmShortSourceSize);
}

// Name of a function found in the globals table's hash part (last node first).
const char* GlobalName(qzVmState* L, const qzVmValue* fn) {
  if (L->globals.tag != kVmTagTable) return nullptr;
  const qzVmTable* g = VmTab(&L->globals);
  for (int i = VmTableNodeCount(g) - 1; i >= 0; i--) {
    const qzVmNode* n = &g->node[i];
    if (n->key.tag == kVmTagString && VmRawEqualValues(&n->value, fn)) return VmStr(&n->key)->data();
  }
  return nullptr;
}

}  // namespace

int VmCurrentPc(qzVmState*, const qzVmCallInfo* ci) {
  if (!IsScriptFrame(ci)) return -1;
  const qzVmProto* p = FrameProto(ci);
  if (p == nullptr) return -1;
  const qzVmXInstruction* pc;
  if ((ci->state & kVmCiHasPc) && ci->pcptr) pc = *ci->pcptr;
  else if (ci->state & kVmCiSavedPc) pc = ci->savedpc;
  else return -1;
  // The stored position is already past the fetched instruction, hence the - 1. A frame that has
  // not started yet would give -1, which is raised to 0 because -1 means that there is no script
  // position.
  const ptrdiff_t n = pc - p->xcode - 1;
  return n < 0 ? 0 : static_cast<int>(n);
}

int VmCurrentLine(qzVmState* L, const qzVmCallInfo* ci) {
  const int pc = VmCurrentPc(L, ci);
  if (pc < 0) return -1;
  const qzVmProto* p = FrameProto(ci);
  return p->sizelineinfo > pc ? p->lineinfo[pc] : 0;
}

// Frames replaced by tail calls still count as levels. If the running frame has tailcalls 2, level
// 0 is that frame, levels 1 and 2 drive the counter below zero and report a lost frame, and level
// 3 reaches its caller.
int VmGetStack(qzVmState* L, int level, qzVmDebugInfo* ar) {
  qzVmCallInfo* ci = L->ci;
  for (; level > 0 && ci > L->base_ci; ci--) {
    level--;
    if (IsScriptFrame(ci)) level -= ci->tailcalls;
  }
  if (level == 0 && ci > L->base_ci) {
    ar->i_ci = static_cast<int>(ci - L->base_ci);
    return 1;
  }
  if (level < 0) {  // a frame lost to a tail call
    ar->i_ci = 0;
    return 1;
  }
  return 0;
}

const char* VmGetObjectName(qzVmState* L, const qzVmCallInfo* ci, int reg, const char** name) {
  *name = nullptr;
  if (!IsScriptFrame(ci)) return nullptr;
  const qzVmProto* p = FrameProto(ci);
  if (p == nullptr) return nullptr;
  const int pc = VmCurrentPc(L, ci);
  for (int guard = 0; guard < 256; guard++) {
    if ((*name = LocalName(p, reg + 1, pc)) != nullptr) return "local";
    // The scan covers the instructions before pc. When none sets the register it yields the
    // function's last instruction, a RETURN, which ends in the default case without a name.
    const int setter = VmScanCode(p, pc, reg);
    if (setter < 0 || setter >= p->sizecode) return nullptr;
    const qzVmInstruction i = p->code[setter];
    switch (VmGetOp(i)) {
      case OP_GETGLOBAL: {
        const int bx = VmGetBx(i);
        if (bx < p->sizek && p->k[bx].tag == kVmTagString) {
          *name = VmStr(&p->k[bx])->data();
          return "global";
        }
        return nullptr;
      }
      case OP_MOVE: {
        const int b = VmGetB(i);
        // A copy from a lower register is followed to its source, which may be a local or have a
        // nameable setter of its own. The register number falls with each such step, so the search
        // cannot circle.
        if (b < VmGetA(i)) {
          reg = b;
          continue;
        }
        return nullptr;
      }
      case OP_GETTABLE: *name = KString(p, VmGetC(i)); return "field";
      case OP_SELF: *name = KString(p, VmGetC(i)); return "method";
      default: return nullptr;
    }
  }
  return nullptr;
}

int VmGetInfo(qzVmState* L, const char* what, qzVmDebugInfo* ar) {
  int status = 1;
  qzVmCallInfo* ci = nullptr;
  qzVmValue fn;
  VmSetNil(&fn);
  if (*what == '>') {
    if (L->top <= L->base || L->top[-1].tag != kVmTagFunction) {
      SetErrorNumber(1);
      VmRaiseError(L, kErrFunctionExpectedInArgument);
    }
    // With '>' the function is popped from the stack instead of taken from a frame. ci stays null,
    // so 'l' gives -1 and 'n' gives no name.
    fn = *--L->top;
    what++;
  } else if (ar->i_ci != 0) {
    if (ar->i_ci == kVmCurrentFrame) ar->i_ci = static_cast<int>(L->ci - L->base_ci);
    ci = L->base_ci + ar->i_ci;
    fn = ci->base[-1];
  }
  // With no frame and no popped function, fn is still nil: this is index 0, the mark VmGetStack
  // leaves for a lost level.
  const bool lost = *what != '>' && ci == nullptr && fn.tag == kVmTagNil;
  const qzVmClosure* cl = fn.tag == kVmTagFunction ? VmFn(&fn) : nullptr;
  for (; *what; what++) {
    switch (*what) {
      case 'S':
        if (lost) {
          ar->source = "=(tail call)";
          ar->linedefined = -1;
          ar->what = "tail";
          VmShortSourceName(ar->short_src, ar->source, kVmShortSourceSize);
        } else {
          FuncInfo(ar, cl);
        }
        break;
      case 'l': ar->currentline = ci ? VmCurrentLine(L, ci) : -1; break;
      case 'u': ar->nups = cl ? cl->nupvalues : 0; break;
      case 'n': {
        ar->name = nullptr;
        ar->namewhat = "";
        if (ci == nullptr) break;
        const qzVmCallInfo* caller = ci - 1;
        // The caller's current instruction names this function only if it called it directly.
        // After a tail call that instruction named a function that has since been replaced, and a
        // command caller has no code to look at. In both cases the globals table is searched
        // instead.
        if (!(IsScriptFrame(ci) && ci->tailcalls > 0) && caller > L->base_ci && IsScriptFrame(caller)) {
          const qzVmProto* p = FrameProto(caller);
          const int pc = VmCurrentPc(L, caller);
          if (p && pc >= 0 && pc < p->sizecode) {
            const qzVmInstruction i = p->code[pc];
            if (VmGetOp(i) == OP_CALL || VmGetOp(i) == OP_TAILCALL) {
              const char* kind = VmGetObjectName(L, caller, VmGetA(i), &ar->name);
              if (kind) {
                ar->namewhat = kind;
                break;
              }
            }
          }
        }
        if ((ar->name = GlobalName(L, &fn)) != nullptr) ar->namewhat = "global";
        break;
      }
      case 'f':
        VmEnsureStack(L, 1);
        *L->top++ = fn;
        break;
      // An unknown letter makes the result 0, but the letters after it are still handled.
      default: status = 0; break;
    }
  }
  return status;
}

const char* VmGetLocal(qzVmState* L, const qzVmDebugInfo* ar, int n) {
  if (ar->i_ci == 0) return nullptr;
  const qzVmCallInfo* ci = ar->i_ci == kVmCurrentFrame ? L->ci : L->base_ci + ar->i_ci;
  const qzVmProto* p = FrameProto(ci);
  if (p == nullptr) return nullptr;
  const char* name = LocalName(p, n, VmCurrentPc(L, ci));
  if (name) {
    // Making room may move the stack, so the value is read through ci->base only afterwards.
    VmEnsureStack(L, 1);
    *L->top++ = ci->base[n - 1];
  }
  return name;
}

const char* VmSetLocal(qzVmState* L, const qzVmDebugInfo* ar, int n) {
  const char* name = nullptr;
  if (ar->i_ci != 0) {
    qzVmCallInfo* ci = ar->i_ci == kVmCurrentFrame ? L->ci : L->base_ci + ar->i_ci;
    const qzVmProto* p = FrameProto(ci);
    if (p) name = LocalName(p, n, VmCurrentPc(L, ci));
    // Locals whose names begin with '(' can be read through VmGetLocal but not changed here.
    if (name && name[0] == '(') name = nullptr;
    if (name) ci->base[n - 1] = L->top[-1];
  }
  // The value is popped even when no local was found, so the caller's stack balance does not
  // depend on the result.
  L->top--;
  return name;
}

// ---------------------------------------------------------------- labels

namespace {
std::string Lower(const char* s) {
  std::string out(s ? s : "");
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// The registry's table of this name, made when there is none.
qzVmTable* RegistryTable(qzVmState* L, const char* name) {
  qzVmTable* reg = VmTab(&L->global->registry);
  qzVmString* key = VmNewString(L, name);
  const qzVmValue* v = VmTableGetString(reg, key);
  if (v->tag == kVmTagTable) return VmTab(v);
  qzVmTable* t = VmNewTableObject(L, 0, 0);
  VmSetTable(VmTableSetString(L, reg, key), t);
  return t;
}
}  // namespace

// The event dispatcher asks on every pass while the pointer rests on a label's rectangle, so the lookup makes
// no string: a name that was never interned cannot be a label.
int FindLabel(qzVmState* L, const char* name) {
  const qzVmString* tableKey = VmFindString(L, "labels");
  if (tableKey == nullptr) return -1;
  const qzVmValue* labels = VmTableGetString(VmTab(&L->global->registry), tableKey);
  if (labels->tag != kVmTagTable) return -1;
  const std::string_view given = name ? std::string_view(name) : std::string_view();
  char buffer[64];
  std::string longName;
  std::string_view lower;
  // Names of up to 64 bytes are folded in the local buffer without allocating. The view carries
  // its length, so a name of exactly 64 bytes fits without a terminator.
  if (given.size() <= sizeof buffer) {
    for (size_t i = 0; i < given.size(); ++i) buffer[i] = AsciiLower(given[i]);
    lower = std::string_view(buffer, given.size());
  } else {
    longName = Lower(name);
    lower = longName;
  }
  const qzVmString* key = VmFindString(L, lower);
  if (key == nullptr) return -1;
  const qzVmValue* v = VmTableGetString(VmTab(labels), key);
  return v->tag == kVmTagNumber ? qzDoubleToInt32(v->n) : -1;
}

void DefineLabel(qzVmState* L, const char* name, int position) {
  qzVmTable* labels = RegistryTable(L, "labels");
  const std::string lower = Lower(name);
  // The folded name is the key, so Start and START are one label, and defining it again replaces
  // the position.
  VmSetNumber(VmTableSetString(L, labels, VmNewString(L, lower)), position);
}

int AddLabelReference(qzVmState* L, const char* name, int pc) {
  qzVmTable* refs = RegistryTable(L, "labelrefs");
  qzVmString* nkey = VmNewString(L, "n");
  const qzVmValue* nv = VmTableGetString(refs, nkey);
  // Field n holds the last index used. It is absent at first, so references are numbered 1, 2, 3
  // and so on.
  const int index = (nv->tag == kVmTagNumber ? qzDoubleToInt32(nv->n) : 0) + 1;
  qzVmTable* entry = VmNewTableObject(L, 0, 1);
  // The entry is linked into the registry's table before its strings are created, so it is
  // reachable while they are allocated.
  VmSetTable(VmTableSetInt(L, refs, index), entry);
  VmSetString(VmTableSetString(L, entry, VmNewString(L, "name")), VmNewString(L, Lower(name)));
  VmSetNumber(VmTableSetString(L, entry, VmNewString(L, "pc")), pc);
  VmSetNumber(VmTableSetString(L, refs, nkey), index);
  return index;
}
