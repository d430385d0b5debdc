/*
 * Reports both SIMD kernel sets as unavailable, leaving the scalar table.
 */
#include "graphics/row_kernels.h"

namespace qzgfx {
const RowKernels* Sse2RowKernels() { return nullptr; }
const RowKernels* Avx2RowKernels() { return nullptr; }
}  // namespace qzgfx
