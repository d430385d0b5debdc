// Formatted strings built on the value stack: only %d, %f, %s, %c and %%
// are directives; the pieces are joined by the concatenation, so numbers
// take the "%.14g" form.
#include <cstdarg>
#include <cstring>

#include "vm/call.h"
#include "vm/ops.h"

namespace {
void PushBytes(qzVmState* L, const char* s, size_t n) {
  VmEnsureStack(L, 1);
  VmSetString(L->top, VmNewString(L, s, n));
  L->top++;
}
void PushNumber(qzVmState* L, double x) {
  VmEnsureStack(L, 1);
  VmSetNumber(L->top, x);
  L->top++;
}
}  // namespace

const char* VmPushVFormat(qzVmState* L, const char* fmt, va_list args) {
  int pieces = 1;
  PushBytes(L, "", 0);
  const char* p = fmt;
  while (const char* e = std::strchr(p, '%')) {
    PushBytes(L, p, static_cast<size_t>(e - p));
    ++pieces;
    char d = e[1];
    switch (d) {
      case 'd': PushNumber(L, va_arg(args, int)); break;
      case 'f': PushNumber(L, va_arg(args, double)); break;
      case 's': {
        const char* s = va_arg(args, const char*);
        if (!s) s = "(null)";
        PushBytes(L, s, std::strlen(s));
        break;
      }
      case 'c': {
        char c = static_cast<char>(va_arg(args, int));
        PushBytes(L, &c, 1);
        break;
      }
      case '%': PushBytes(L, "%", 1); break;
      case '\0': PushBytes(L, "%", 1); break;
      default: PushBytes(L, e, 2); break;  // not a directive: kept as it stands
    }
    ++pieces;
    if (d == '\0') {
      p = e + 1;
      break;
    }
    p = e + 2;
  }
  PushBytes(L, p, std::strlen(p));
  ++pieces;
  VmConcatValues(L, pieces, L->top - 1);
  L->top -= pieces - 1;
  return VmStr(L->top - 1)->data();
}

const char* VmPushFormat(qzVmState* L, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const char* s = VmPushVFormat(L, fmt, args);
  va_end(args);
  return s;
}
