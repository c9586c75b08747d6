// Commands that register folders and queue them for indexing: now, at a
// chosen time, or again (re-indexing); each answers the folder's 1-based
// position in the index queue. A folder is registered by its resolved path,
// the key of its row and queue entry and the root of its walks; the root,
// pseudo file systems and system folders are refused with the reason.
#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>

#include "commands/command_paths.h"
#include "commands/registry.h"
#include "db/folder_updates.h"
#include "lib/control_characters.h"
#include "lib/time.h"
#include "lib/utf8.h"
#include "platform/file_systems.h"
#include "tasks/app_mode.h"

namespace app_lib::commands {

namespace {

namespace fs = std::filesystem;
using app::AppHandle;
using app::CommandArgs;
using app::CommandResult;

// 9999-12-31T23:59:59.999+00:00, the last instant a date-time text can hold.
constexpr std::uint64_t kLastWritableMs = 253'402'300'799'999;

// Unicode's noncharacters (U+FDD0 to U+FDEF and the last two code points of
// every plane), which no file name of the user's is meant to hold; `text` is
// valid UTF-8.
bool has_noncharacter(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == 0xef && i + 2 < text.size()) {
            const auto second = static_cast<unsigned char>(text[i + 1]);
            const auto third = static_cast<unsigned char>(text[i + 2]);
            if ((second == 0xbf && third >= 0xbe) ||
                (second == 0xb7 && third >= 0x90 && third <= 0xaf))
                return true;
        } else if (byte >= 0xf0 && i + 3 < text.size()) {
            const char32_t code_point =
                (char32_t(byte & 0x07) << 18) | (char32_t(text[i + 1] & 0x3f) << 12) |
                (char32_t(text[i + 2] & 0x3f) << 6) | char32_t(text[i + 3] & 0x3f);
            if ((code_point & 0xfffe) == 0xfffe) return true;
        }
    }
    return false;
}

// A folder path is the key of its row and queue entry, and the root of every
// walk: it must name one place on the disk whatever the working folder.
Status check_folder_path(std::string_view path) {
    if (utf8::has_control_character(path)) return fail("Folder path contains a control character");
    if (has_noncharacter(path)) return fail("Folder path contains a Unicode noncharacter");
    if (!fs::path(path).is_absolute()) return fail("Folder path is not absolute: \"{}\"", path);
    return {};
}

// Top folders whose entries are the kernel's, and those that hold the system.
constexpr std::array<std::string_view, 4> kPseudoFolders = {"/proc", "/sys", "/dev", "/run"};
constexpr std::array<std::string_view, 6> kSystemFolders = {"/etc",  "/usr",  "/bin",
                                                            "/sbin", "/boot", "/var"};

bool is_system_top(const fs::path& top, const std::optional<fs::path>& home) {
    const std::string name = top.filename().string();
    if (std::ranges::count(kSystemFolders, top.string()) > 0 || name.starts_with("lib"))
        return true;
    return top == "/root" && !(home && *home == "/root");
}

bool within(const fs::path& path, const fs::path& folder) {
    auto [folder_end, path_at] = std::ranges::mismatch(folder, path);
    return folder_end == folder.end();
}

// The folder with its links and "." and ".." parts resolved, as it is
// registered and walked, or why it is no folder to index: the root, a
// pseudo file system, or a folder of the system's own (a folder inside the
// user's home is the user's, wherever the home lies).
Result<fs::path> folder_to_index(std::string_view text) {
    if (auto checked = check_folder_path(text); !checked) return fail(checked.error());
    std::error_code error;
    fs::path folder = fs::weakly_canonical(fs::path(text), error);
    if (error) folder = fs::path(text).lexically_normal();
    if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    const std::string shown = utf8::path_to_display(folder);
    if (!folder.has_relative_path())
        return fail(
            "Folder {} is the root of the file system: it holds the whole system, not "
            "only your files; add the folders that hold them",
            shown);
    const fs::path top = folder.root_path() / *folder.relative_path().begin();
    if (std::ranges::count(kPseudoFolders, top.string()) > 0 ||
        platform::on_pseudo_file_system(folder))
        return fail(
            "Folder {} is on a pseudo file system: its entries are the kernel's state, "
            "not files",
            shown);
    std::optional<fs::path> home = platform::home_folder();
    if (home) home = fs::weakly_canonical(*home, error);
    if (home && home->has_relative_path() && within(folder, *home)) return folder;
    if (is_system_top(top, home))
        return fail("Folder {} is a system folder: {} holds the system's own files, not yours",
                    shown, utf8::path_to_display(top));
    return folder;
}

// Records the folder (an existing row stays as it is), stores a scheduled
// start when one is given, and queues it. Fails, with nothing queued, when
// the folder may not be indexed or the row cannot be written.
Result<std::size_t> register_folder(AppHandle& app, std::string_view given,
                                    std::optional<std::uint64_t> scheduled_at_ms) {
    auto folder = folder_to_index(given);
    if (!folder) return fail(folder.error());
    const std::string path = folder->string();
    db::Database& db = *app.state().db;
    if (auto inserted = db::insert_folder(db, path, timefmt::now_rfc3339_utc()); !inserted)
        return fail(inserted.error());
    if (scheduled_at_ms && *scheduled_at_ms <= kLastWritableMs) {
        const auto at = timefmt::from_unix_ms(std::int64_t(*scheduled_at_ms));
        // The queue entry carries the time as well, so a failed write only loses
        // the start after a restart.
        (void)db.set_folder_scheduled_at(path, timefmt::format_rfc3339_utc(at));
    }
    return app.state().index_queue->enqueue_folder(app, path, scheduled_at_ms);
}

CommandResult position_or_error(const Result<std::size_t>& position) {
    if (!position) return fail(position.error());
    return json::OrderedJson(*position);
}

}  // namespace

void add_folder_commands(app::HandlerTable& table) {
    table["add_folder"] = [](const CommandArgs& args, AppHandle& app) -> CommandResult {
        return position_or_error(register_folder(app, args.text("path"), std::nullopt));
    };
    table["add_folder_scheduled"] = [](const CommandArgs& args, AppHandle& app) -> CommandResult {
        return position_or_error(
            register_folder(app, args.text("path"), args.unsigned_integer("scheduledAtMs")));
    };
    table["index_directory"] = [](const CommandArgs& args, AppHandle& app) -> CommandResult {
        if (auto allowed = tasks::ensure_mode_allows(app.state().app_mode->load(), "indexing");
            !allowed) {
            return fail(allowed.error());
        }
        // Queued as given, the key of its row; checked as it resolves.
        const std::string path = args.text("path");
        if (auto folder = folder_to_index(path); !folder) return fail(folder.error());
        return json::OrderedJson(app.state().index_queue->enqueue_folder(app, path));
    };
}

}  // namespace app_lib::commands
