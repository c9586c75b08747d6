// The error of a tokenizer.json that cannot be loaded.
#include "llm/tokenizer_error.h"

namespace app_lib::llm {

Error tokenizer_error(const Error& error) {
    return error.context("tokenizer");
}

}  // namespace app_lib::llm
