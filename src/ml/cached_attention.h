// Attention of a few new queries against a decoder layer's key/value cache, as
// a generation step needs it: the query heads of each key/value group together,
// long caches cut into key ranges, on the kernel pool, reading the cached key
// and value rows in place. attention() of kernels.h sends one unmasked sequence
// here too (a prompt) when the kernels are vectorised for its head size.
#pragma once

#include "ml/kernels.h"

namespace app_lib::ml {

// As attention() for a batch of one without key mask (causal or not).
void cached_attention(const AttentionArgs& args);

// True when cached_attention has vectorised kernels for heads of this size on
// this machine (otherwise it takes one dot product and one pass per key).
bool cached_attention_is_vectorised(size_t head_dim);

}  // namespace app_lib::ml
