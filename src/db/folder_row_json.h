// The JSON form of a watched folder as the `get_folders` command answers it.
#pragma once

#include <string>
#include <vector>

#include "db/rows.h"
#include "lib/json.h"

namespace app_lib::db {

json::OrderedJson to_json(const FolderRow& folder);
std::string serialize_folder(const FolderRow& folder);
// A JSON array in the order of the rows.
std::string serialize_folders(const std::vector<FolderRow>& folders);

}  // namespace app_lib::db
