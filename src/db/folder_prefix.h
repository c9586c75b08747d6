// Which stored paths lie under a folder: those that start with the folder path
// followed by "/", compared byte for byte (Linux paths are case-sensitive, and
// "_" and "%" are ordinary characters). Expressed as a range of the path column
// so that the path index serves it: "path >= ? AND path < ?" with lower and
// upper bound in this order.
#pragma once

#include <string>
#include <string_view>

namespace app_lib::db {

// An empty folder path gives the empty range: it holds no files (it must not
// become "/", under which every file lies).
struct PathRange {
    std::string lower;  // the folder path ending in "/"
    std::string upper;  // the same with its final "/" replaced by the next byte, "0"
};

PathRange folder_path_range(std::string_view folder);

}  // namespace app_lib::db
