/*
 * Forwards to the base and platform routines, raising a zero-size request to one byte.
 */
#include "graphics/gfx_support.h"

#include "base/memory.h"
#include "base/number.h"
#include "platform/qzos.h"

namespace qzgfx {

void* Alloc(size_t size, bool zero) { return AllocMemory(size == 0 ? 1 : size, zero); }

void Free(void* p) { FreeMemory(p); }

// The fixed format keeps percent signs in the text literal.
void DebugLine(const char* text) { qzosDebugPrintf("%s", text); }

int32_t SatInt32(double v) { return qzDoubleToInt32(v); }

}  // namespace qzgfx
