// The check every file action puts a path from the frontend through before it
// acts: no NUL or control character, absolute, a file the index holds (or,
// where the use allows, a registered folder), and once links are resolved,
// inside a registered folder and still that file or another one the index
// holds, so that a link swapped in after indexing leads nowhere else. The
// frontend is not trusted to name only what it showed, so a page (or a script
// injected into one) cannot open, reveal, trash, rename or load anything
// outside the index: not what lies outside the registered folders, and not
// the files inside them that the walker leaves out. Used by the file action
// commands and the asset scheme.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "db/database.h"
#include "lib/error.h"
#include "platform/held_entry.h"

namespace app_lib::commands {

enum class PathUse {
    // Handed to another program or read, following every link: the path is
    // resolved entirely; a registered folder itself is allowed.
    open,
    // Shown in the file manager: links are resolved up to the entry's folder,
    // so a link is shown as itself; a registered folder itself is allowed.
    reveal,
};

struct CheckedPath {
    std::filesystem::path given;   // absolute, without "." and ".." parts: as the index keeps it
    std::filesystem::path target;  // resolved as the use asks: what the action acts on
};

// The path the action may use, or an error that says why not. `also_allowed`
// names further paths the use may reach themselves (the data folder for
// revealing), nothing inside them.
Result<CheckedPath> checked_command_path(db::Database& db, std::string_view text, PathUse use,
                                         std::span<const std::filesystem::path> also_allowed = {});

// An indexed file to trash or rename, held through its folder (see
// platform/held_entry.h): the folder's real path, read back once it is open,
// is the very folder the index has the file in (below a registered folder,
// with no link on the way below it), so whatever is swapped on the way after
// the check, the action changes only that folder.
struct HeldIndexEntry {
    std::filesystem::path given;  // as the index keeps it
    platform::HeldEntry entry;
};
Result<HeldIndexEntry> held_index_entry(db::Database& db, std::string_view text);

}  // namespace app_lib::commands
