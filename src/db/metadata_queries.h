// Changes of one member of a file's `metadata_json` that keep everything else
// in it, also what another writer stored after the caller read the row: the
// read and the write happen in one transaction.
#pragma once

#include <cstdint>
#include <string_view>

#include "db/database.h"
#include "lib/error.h"
#include "lib/json.h"

namespace app_lib::db {

// Sets `key` in the file's metadata object, written back compact with sorted
// keys. Metadata that is missing, not JSON or not an object is replaced by an
// object holding only `key`. A file without a row changes nothing.
Status set_file_metadata_member(Database& db, std::int64_t file_id, std::string_view key,
                                const json::Json& value);

}  // namespace app_lib::db
