// The file ids a search answers with, held against the database as it stands
// now. The search cache follows the stored rows a few seconds behind, and a
// file stored again meanwhile (a run that goes on after a restart, the
// watcher) has a new row under a new id: a result whose row is gone points
// at the row its path holds now, and goes when the path holds none, so that
// every id a result carries names a row the commands can act on.
#pragma once

#include <vector>

#include "db/database.h"
#include "search/records.h"

namespace app_lib::search {

// Leaves the results as they are when the database cannot be read.
void point_at_current_rows(db::Database& db, std::vector<SearchResult>& results);

}  // namespace app_lib::search
