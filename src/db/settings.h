// Reading switches from the settings table (only the exact text "true" is
// on) and writing several keys at once.
#pragma once

#include <span>
#include <string_view>
#include <utility>

#include "db/database.h"

namespace app_lib::db {

// True for "true", false for any other non-empty text; `default_value` when the
// key is absent, its text is empty or the read fails. Never fails.
bool get_bool_setting(Database& db, std::string_view key, bool default_value);

using SettingValue = std::pair<std::string_view, std::string_view>;

// Writes the keys in one transaction: a crash or a failure leaves all or none written.
Status set_settings(Database& db, std::span<const SettingValue> values);

}  // namespace app_lib::db
