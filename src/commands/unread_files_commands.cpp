// The files of a folder whose text the index lacks, for the Index view:
// `list_unread_files` names every file that could not be read, with the
// reason, and counts the files held by name only because their format is not
// read; `retry_unreadable_files` forgets the folder's refusals and queues the
// folder, so that its run reads those files again.
#include <algorithm>
#include <array>

#include "commands/registry.h"
#include "db/unread_files.h"
#include "indexer/file_indexer.h"
#include "tasks/app_mode.h"

namespace app_lib::commands {
namespace {

using app::AppHandle;
using app::CommandArgs;
using app::CommandResult;

struct UnreadFormat {
    std::string_view extension;
    std::string_view what;
};

constexpr auto kUnreadFormats = std::to_array<UnreadFormat>({
    {"doc", "Word 97–2003 documents (.doc) are not read"},
    {"ppt", "PowerPoint 97–2003 presentations (.ppt) are not read"},
    {"msg", "Outlook messages (.msg) are not read"},
});

std::string name_only_reason(const std::string& extension) {
    auto known = std::ranges::find(kUnreadFormats, extension, &UnreadFormat::extension);
    if (known != kUnreadFormats.end()) return std::string(known->what);
    if (extension.empty()) return "Files without an extension of a known kind are not read";
    return "." + extension + " files are not read";
}

CommandResult list_unread_files(db::Database& db, const std::string& folder) {
    auto unreadable = db::list_unreadable_files_under(db, folder);
    if (!unreadable) return fail(unreadable.error());
    auto name_only = db::count_name_only_files_under(db, folder);
    if (!name_only) return fail(name_only.error());
    json::OrderedJson answer{{"unreadable", json::OrderedJson::array()},
                             {"name_only", json::OrderedJson::array()}};
    for (const db::UnreadableFile& file : *unreadable) {
        // Gone since: nothing to read any more.
        if (indexer::is_gone(file.path)) continue;
        answer["unreadable"].push_back({{"path", file.path},
                                        {"reason", file.reason},
                                        {"size_bytes", file.size_bytes},
                                        {"modified_at", file.modified_at}});
    }
    for (const db::NameOnlyCount& count : *name_only) {
        answer["name_only"].push_back({{"extension", count.extension},
                                       {"file_count", count.file_count},
                                       {"reason", name_only_reason(count.extension)}});
    }
    return answer;
}

CommandResult retry_unreadable_files(AppHandle& app, const std::string& folder) {
    app::AppState& state = app.state();
    if (auto allowed = tasks::ensure_mode_allows(state.app_mode->load(), "indexing"); !allowed)
        return fail(allowed.error());
    auto folders = state.db->list_folders();
    if (!folders) return fail(folders.error());
    if (std::ranges::find(*folders, folder, &db::FolderRow::path) == folders->end())
        return fail("Folder {} is not in the index", folder);
    if (auto forgotten = db::forget_unreadable_files_under(*state.db, folder); !forgotten)
        return fail(forgotten.error());
    return json::OrderedJson(state.index_queue->enqueue_folder(app, folder));
}

}  // namespace

void add_unread_files_commands(app::HandlerTable& table) {
    table["list_unread_files"] = [](const CommandArgs& args, AppHandle& app) -> CommandResult {
        return list_unread_files(*app.state().db, args.text("path"));
    };
    table["retry_unreadable_files"] = [](const CommandArgs& args, AppHandle& app) -> CommandResult {
        return retry_unreadable_files(app, args.text("path"));
    };
}

}  // namespace app_lib::commands
