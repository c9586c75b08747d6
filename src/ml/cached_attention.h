// Attention of a few new queries against a decoder layer's key/value cache, as
// a generation step needs it: the query heads of each key/value group together,
// long caches cut into key ranges, on the kernel pool, reading the cached key
// and value rows in place. Long runs of queries (prompts) go to the blocked
// attention of kernels.h.
#pragma once

#include "ml/kernels.h"

namespace app_lib::ml {

// As attention() for a batch of one without key mask (causal or not).
void cached_attention(const AttentionArgs& args);

}  // namespace app_lib::ml
