// The vector files follow the database's key: when the index moves from an
// earlier key to the current one, the start-up's database opener first moves
// the two vector files beside it. Each file is replaced in one step, so a
// crash leaves each whole under the one key or the other, and the next open
// finishes the move.
#pragma once

#include <filesystem>

#include "lib/error.h"
#include "security/index_key.h"

namespace app_lib::semantic::vector_store {

// Each vector file in `folder` that does not read under keys.current but under
// one of keys.earlier is written again under keys.current. A file that reads
// under none is left as it is (its loader reports it); a failed write is the error.
Status rekey_vector_files(const std::filesystem::path& folder, const security::IndexKeys& keys);

}  // namespace app_lib::semantic::vector_store
