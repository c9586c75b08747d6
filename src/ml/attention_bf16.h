// The bfloat16 form of the packed sequences' attention (attention_bf16.cpp),
// chosen by packed_attention when its caller allows the rounding and the
// processor has AVX-512 BF16. Not for callers outside src/ml/attention*.
#pragma once

#include <cstddef>

#include "ml/kernels.h"

namespace app_lib::ml {

// Head `head` of one sequence laid out in `sequence` as a batch of one (no
// mask): its first q_len queries against its kv_len keys (at least one);
// with value_means (the sequence's row), its outputs less the mean of its
// values, which it writes there.
using Bf16HeadKernel = void (*)(const AttentionArgs& sequence, size_t head);

// The kernel for heads of this width (32, 64, 96 or 128), else null.
Bf16HeadKernel bf16_head_kernel(size_t head_dim);

}  // namespace app_lib::ml
