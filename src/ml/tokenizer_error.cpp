// The error of a tokenizer.json that cannot be loaded.
#include "ml/tokenizer_error.h"

namespace app_lib::ml {

Error tokenizer_error(const Error& error) {
    return error.context("tokenizer");
}

}  // namespace app_lib::ml
