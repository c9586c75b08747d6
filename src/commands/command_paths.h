// The check every file action puts a path from the frontend through before it
// acts: no NUL or control character, absolute, and once links are resolved,
// inside a registered folder. The frontend is not trusted to name only what
// it showed, so a page (or a script injected into one) cannot open, reveal,
// trash or rename anything outside the index's folders. Used by the file
// action commands.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "db/database.h"
#include "lib/error.h"

namespace app_lib::commands {

enum class PathUse {
    // Handed to another program, which follows every link: the path is
    // resolved entirely; a registered folder itself is allowed.
    open,
    // Shown in the file manager: links are resolved up to the entry's folder,
    // so a link is shown as itself; a registered folder itself is allowed.
    reveal,
    // Trashed or renamed: the entry itself, resolved up to its folder, and
    // strictly inside a registered folder.
    modify,
};

// True for C0 controls (NUL included), DEL and the C1 controls.
bool has_control_character(std::string_view text);

struct CheckedPath {
    std::filesystem::path given;   // absolute, without "." and ".." parts: as the index keeps it
    std::filesystem::path target;  // resolved as the use asks: what the action acts on
};

// The path the action may use, or an error that says why not. `also_allowed`
// names further folders the use may reach (the data folder for revealing),
// matched like registered folders.
Result<CheckedPath> checked_command_path(db::Database& db, std::string_view text, PathUse use,
                                         std::span<const std::filesystem::path> also_allowed = {});

}  // namespace app_lib::commands
