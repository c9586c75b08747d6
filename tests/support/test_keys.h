// Fixed index keys for tests of what is encrypted: the database and the
// vector files.
#pragma once

#include "security/index_key_type.h"

namespace app_lib::test {

// A key of bytes 0, 1, ..., 31; another of 31, 30, ..., 0.
security::IndexKey test_key();
security::IndexKey other_test_key();

}  // namespace app_lib::test
