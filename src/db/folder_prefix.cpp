// Folder path ranges.
#include "db/folder_prefix.h"

namespace app_lib::db {

PathRange folder_path_range(std::string_view folder) {
    PathRange range;
    if (folder.empty()) return range;  // no path lies under no folder: an empty range
    range.lower = std::string(folder);
    if (!range.lower.ends_with('/')) range.lower.push_back('/');
    range.upper = range.lower;
    range.upper.back() = '/' + 1;
    return range;
}

}  // namespace app_lib::db
