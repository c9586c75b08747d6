// Resolving and checking the paths that file actions receive.
#include "commands/command_paths.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "db/folder_prefix.h"
#include "lib/control_characters.h"
#include "lib/utf8.h"

namespace app_lib::commands {
namespace {

namespace fs = std::filesystem;

// The path with every existing link resolved; the part that does not exist
// (a file already gone) is kept as written.
fs::path resolved(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::weakly_canonical(path, error);
    return error ? path : canonical;
}

bool lies_in(const fs::path& path, const fs::path& folder, bool folder_itself) {
    const std::string text = path.string();
    const std::string folder_text = folder.string();
    if (folder_itself && text == folder_text) return true;
    const db::PathRange range = db::folder_path_range(folder_text);
    return text >= range.lower && text < range.upper;
}

// A path from the frontend, absolute and without "." and ".." parts.
Result<fs::path> given_path(std::string_view text) {
    if (utf8::has_control_character(text)) return fail("path contains a control character");
    fs::path path = fs::path(text).lexically_normal();
    if (!path.is_absolute()) return fail("path is not absolute: {}", utf8::to_lossy(text));
    if (!path.has_filename()) path = path.parent_path();  // a trailing "/"
    return path;
}

struct RegisteredFolder {
    fs::path given;     // as registered, in the form of a given path
    fs::path resolved;  // links resolved
};

Result<std::vector<RegisteredFolder>> registered_folders(db::Database& db) {
    auto rows = db.list_folders();
    if (!rows) return fail(rows.error());
    std::vector<RegisteredFolder> folders;
    for (const db::FolderRow& row : *rows) {
        if (row.path.empty()) continue;
        fs::path given = fs::path(row.path).lexically_normal();
        if (!given.has_filename()) given = given.parent_path();
        folders.push_back({given, resolved(given)});
    }
    return folders;
}

bool lies_in_any(const fs::path& path, std::span<const RegisteredFolder> folders,
                 bool folders_themselves = true) {
    return std::ranges::any_of(folders, [&](const RegisteredFolder& folder) {
        return lies_in(path, folder.resolved, folders_themselves);
    });
}

std::unexpected<Error> outside(const fs::path& given) {
    return fail("path lies outside the indexed folders: {}", utf8::path_to_display(given));
}

Status is_indexed_file(db::Database& db, const fs::path& given) {
    auto row = db.get_file_by_path(given.string());
    if (!row) return fail(row.error());
    if (!*row) return fail("path is not an indexed file: {}", utf8::path_to_display(given));
    return {};
}

// Where the index has the entry of `given`: below the real place of its
// registered folder, with no link on the way down.
std::optional<fs::path> indexed_place(const fs::path& given,
                                      std::span<const RegisteredFolder> folders) {
    for (const RegisteredFolder& folder : folders) {
        if (lies_in(given, folder.given, false))
            return folder.resolved / given.lexically_relative(folder.given);
    }
    return std::nullopt;
}

// A link put in the place of an indexed file, or of a folder on its way,
// leads elsewhere: to what the action may use only when the index holds
// that as well.
Status reaches_indexed_file(db::Database& db, const CheckedPath& path,
                            std::span<const RegisteredFolder> folders) {
    if (path.target == indexed_place(path.given, folders)) return {};
    if (is_indexed_file(db, path.target)) return {};
    return fail("path leads through a link to a file the index does not hold: {}",
                utf8::path_to_display(path.given));
}

}  // namespace

Result<CheckedPath> checked_command_path(db::Database& db, std::string_view text, PathUse use,
                                         std::span<const fs::path> also_allowed) {
    auto given = given_path(text);
    if (!given) return fail(given.error());
    const fs::path target = use == PathUse::open
                                ? resolved(*given)
                                : resolved(given->parent_path()) / given->filename();
    if (std::ranges::any_of(also_allowed, [&](const fs::path& allowed) {
            return !allowed.empty() && (*given == allowed || target == resolved(allowed));
        })) {
        return CheckedPath{*given, target};
    }
    auto folders = registered_folders(db);
    if (!folders) return fail(folders.error());
    if (!lies_in_any(target, *folders)) return outside(*given);
    // A registered folder itself, else only a file the index holds.
    const bool registered = std::ranges::any_of(*folders, [&](const RegisteredFolder& folder) {
        return *given == folder.given || target == folder.resolved;
    });
    if (registered) return CheckedPath{*given, target};
    if (auto indexed = is_indexed_file(db, *given); !indexed) return fail(indexed.error());
    CheckedPath checked{*given, target};
    if (auto reached = reaches_indexed_file(db, checked, *folders); !reached)
        return fail(reached.error());
    return checked;
}

Result<HeldIndexEntry> held_index_entry(db::Database& db, std::string_view text) {
    auto given = given_path(text);
    if (!given) return fail(given.error());
    auto entry = platform::HeldEntry::open(*given);
    if (!entry) return fail(entry.error());
    auto folders = registered_folders(db);
    if (!folders) return fail(folders.error());
    // The folder as held must be where the index has the entry: the path
    // below its registered folder, taken from that folder's real place. A
    // link anywhere below the registered folder, or a folder swapped for one
    // meanwhile, holds some other folder.
    const bool where_indexed = std::ranges::any_of(*folders, [&](const RegisteredFolder& folder) {
        if (!lies_in(*given, folder.given, false)) return false;
        const fs::path below = given->parent_path().lexically_relative(folder.given);
        return entry->folder() == (below == "." ? folder.resolved : folder.resolved / below);
    });
    if (!where_indexed) return outside(*given);
    if (auto indexed = is_indexed_file(db, *given); !indexed) return fail(indexed.error());
    return HeldIndexEntry{*given, std::move(*entry)};
}

}  // namespace app_lib::commands
