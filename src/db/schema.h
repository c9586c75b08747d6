// The tables, indexes, triggers and ordered migrations of the database. Every open
// replays both lists: the creation statements must all succeed; a migration
// that fails (usually a column that already exists) is skipped.
#pragma once

#include <array>
#include <string_view>

#include "db/sqlite.h"
#include "lib/error.h"

namespace app_lib::db {

extern const std::array<std::string_view, 21> kCreationStatements;
extern const std::array<std::string_view, 16> kMigrationStatements;

// Runs the creation list (the first error ends it) and then the migration list
// (errors dropped) on one connection.
Status apply_schema(Connection& connection);

// Whether the schema needs nothing of apply_schema: every table, index and trigger of
// the creation list and every column that a migration adds is present. Reads only.
Result<bool> schema_is_current(Connection& connection);

}  // namespace app_lib::db
