// The tables, indexes and ordered migrations of the database. Every open
// replays both lists: the creation statements must all succeed; a migration
// that fails (usually a column that already exists) is skipped.
#pragma once

#include <array>
#include <string_view>

#include "db/sqlite.h"
#include "lib/error.h"

namespace app_lib::db {

extern const std::array<std::string_view, 13> kCreationStatements;
extern const std::array<std::string_view, 15> kMigrationStatements;

// Runs the creation list (the first error ends it) and then the migration list
// (errors dropped) on one connection.
Status apply_schema(Connection& connection);

// Whether the schema needs nothing of apply_schema: every table and index of
// the creation list and every column that a migration adds is present. Reads only.
Result<bool> schema_is_current(Connection& connection);

}  // namespace app_lib::db
