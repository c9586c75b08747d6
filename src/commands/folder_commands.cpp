// Commands that register folders and queue them for indexing: now, at a
// chosen time, or again (re-indexing); each answers the folder's 1-based
// position in the index queue. Paths are kept exactly as given: they are the
// keys of the folder rows and queue entries.
#include <filesystem>
#include <optional>

#include "commands/command_paths.h"
#include "commands/registry.h"
#include "db/folder_updates.h"
#include "lib/time.h"
#include "tasks/app_mode.h"

namespace app_lib::commands {

namespace {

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
    if (has_control_character(path)) return fail("Folder path contains a control character");
    if (has_noncharacter(path)) return fail("Folder path contains a Unicode noncharacter");
    if (!std::filesystem::path(path).is_absolute())
        return fail("Folder path is not absolute: \"{}\"", path);
    return {};
}

// Records the folder (an existing row stays as it is), stores a scheduled
// start when one is given, and queues it. Fails, with nothing queued, when
// the row cannot be written.
Result<std::size_t> register_folder(AppHandle& app, const std::string& path,
                                    std::optional<std::uint64_t> scheduled_at_ms) {
    if (auto checked = check_folder_path(path); !checked) return fail(checked.error());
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
        const std::string path = args.text("path");
        if (auto checked = check_folder_path(path); !checked) return fail(checked.error());
        return json::OrderedJson(app.state().index_queue->enqueue_folder(app, path));
    };
}

}  // namespace app_lib::commands
