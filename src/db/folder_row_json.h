// The JSON form of a watched folder as the `get_folders` command answers it.
#pragma once

#include <string>
#include <vector>

#include "db/rows.h"
#include "lib/json.h"

namespace app_lib::db {

json::OrderedJson to_json(const FolderRow& folder);

}  // namespace app_lib::db
