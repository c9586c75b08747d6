// Reading switches from the settings table: only the exact text "true" is on.
#pragma once

#include <string_view>

#include "db/database.h"

namespace app_lib::db {

// True for "true", false for any other non-empty text; `default_value` when the
// key is absent, its text is empty or the read fails. Never fails.
bool get_bool_setting(Database& db, std::string_view key, bool default_value);

}  // namespace app_lib::db
