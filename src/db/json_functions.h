// json_extract and json_remove as application-defined SQL functions, for the
// SQLCipher build whose SQLite lacks the JSON functions. They follow SQLite's
// own results: path syntax "$", ".key", ".\"key\"", "[n]"; NULL for a NULL
// document or a missing path; the error "malformed JSON" for a bad document and
// "JSON path error near '...'" for a bad path. Registered on every connection of
// the main pool by its after-connect hook.
#pragma once

#include <sqlcipher/sqlite3.h>

#include "lib/error.h"

namespace app_lib::db {

Status register_json_functions(sqlite3* db);

}  // namespace app_lib::db
