// Resolving and checking the paths that file actions receive.
#include "commands/command_paths.h"

#include <algorithm>
#include <system_error>

#include "db/folder_prefix.h"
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

}  // namespace

bool has_control_character(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) return true;
        // U+0080 to U+009F in UTF-8.
        if (byte == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return true;
        }
    }
    return false;
}

Result<CheckedPath> checked_command_path(db::Database& db, std::string_view text, PathUse use,
                                         std::span<const fs::path> also_allowed) {
    if (has_control_character(text)) return fail("path contains a control character");
    fs::path path = fs::path(text).lexically_normal();
    if (!path.is_absolute()) return fail("path is not absolute: {}", utf8::to_lossy(text));
    if (!path.has_filename()) path = path.parent_path();  // a trailing "/"
    const fs::path target =
        use == PathUse::open ? resolved(path) : resolved(path.parent_path()) / path.filename();

    const bool folder_itself = use != PathUse::modify;
    const auto allowed = [&](const fs::path& folder) {
        return !folder.empty() && lies_in(target, resolved(folder), folder_itself);
    };
    if (std::ranges::any_of(also_allowed, allowed)) return CheckedPath{path, target};
    auto folders = db.list_folders();
    if (!folders) return fail(folders.error());
    if (std::ranges::any_of(*folders, [&](const db::FolderRow& folder) {
            return allowed(fs::path(folder.path));
        })) {
        return CheckedPath{path, target};
    }
    return fail("path lies outside the indexed folders: {}", utf8::path_to_display(path));
}

}  // namespace app_lib::commands
