// Expansion of any element type to 32-bit floats, one row (or run of whole
// blocks) at a time. Used at load for 16-bit weights and inside the quantized
// matrix products.
#pragma once

#include <cstddef>

#include "ml/dtype.h"

namespace app_lib::ml {

// Writes `elements` floats from `source`, which holds storage_bytes(dtype, elements)
// bytes; `elements` must be a whole number of blocks. `source` needs no alignment.
// AVX2 for the block types when the processor has it.
void dequantize(DType dtype, const void* source, float* destination, size_t elements);

namespace reference {
void dequantize(DType dtype, const void* source, float* destination, size_t elements);
}  // namespace reference

}  // namespace app_lib::ml
