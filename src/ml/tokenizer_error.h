// The error of a tokenizer.json that cannot be loaded, as the language model and
// the reranker report it.
#pragma once

#include "lib/error.h"

namespace app_lib::ml {

// "tokenizer: " followed by the tokenizer's own text.
Error tokenizer_error(const Error& error);

}  // namespace app_lib::ml
