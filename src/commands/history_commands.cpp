// Commands of the user's own history: recent searches, saved views (the
// filters kept as the frontend's JSON text, never parsed here) and the
// recently indexed files.
#include "commands/command_results.h"
#include "commands/registry.h"

namespace app_lib::commands {
namespace {

using app::AppHandle;
using app::CommandArgs;
using app::CommandResult;

// A fixed limit: the caller of get_search_history has no argument to ask for more.
constexpr std::int64_t kHistoryShown = 10;

// The keys are what the frontend reads, so renaming a row's field must not change them;
// search_mode already goes out under the shorter key mode.
json::OrderedJson history_entry_json(const db::SearchHistoryRow& row) {
    json::OrderedJson entry;
    entry["created_at"] = row.created_at;
    entry["id"] = row.id;
    entry["mode"] = row.search_mode;
    entry["query"] = row.query;
    entry["result_count"] = row.result_count;
    entry["search_time_ms"] = row.search_time_ms;
    return entry;
}

json::OrderedJson saved_view_json(const db::SavedViewRow& row) {
    json::OrderedJson view;
    view["created_at"] = row.created_at;
    // Goes out as a text inside the object, not as a nested object, so the reader has to parse it
    // once more to get the filters.
    view["filters_json"] = row.filters_json;
    view["id"] = row.id;
    view["name"] = row.name;
    return view;
}

json::OrderedJson recent_file_json(const db::FileRow& row) {
    json::OrderedJson file;
    file["chunk_count"] = row.chunk_count;
    file["extension"] = row.extension;
    file["filename"] = row.filename;
    file["id"] = row.id;
    file["indexed_at"] = row.indexed_at;
    file["modified_at"] = row.modified_at;
    file["path"] = row.path;
    file["size_bytes"] = row.size_bytes;
    return file;
}

// Shared by the three lists of this file; `to_json` may be any callable that turns one row into
// JSON. The order of the rows is kept, and as the list starts out as an array, no rows give [] and
// not null.
template <typename Row, typename ToJson>
json::OrderedJson list_json(const std::vector<Row>& rows, ToJson&& to_json) {
    json::OrderedJson list = json::OrderedJson::array();
    for (const Row& row : rows) list.push_back(to_json(row));
    return list;
}

}  // namespace

void add_history_commands(app::HandlerTable& table) {
    table["get_search_history"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        auto rows = app.state().db->list_search_history(kHistoryShown);
        if (!rows) return fail(rows.error());
        return list_json(*rows, history_entry_json);
    };
    table["clear_search_history"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        // The deletion is passed in as a callback and not called directly, so that search_history
        // can deal with its pending entries around it; a direct call would go past that. The
        // callback's status becomes the command's answer.
        auto& state = app.state();
        return null_or_error(state.search_history->without_pending(
            [&] { return state.db->clear_search_history(); }));
    };
    table["list_views"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        auto rows = app.state().db->list_saved_views();
        if (!rows) return fail(rows.error());
        return list_json(*rows, saved_view_json);
    };
    table["save_view"] = [](const CommandArgs& args, AppHandle& app) -> CommandResult {
        // The answer is the bare id of the saved view, the value that delete_view takes as its
        // argument.
        auto id = app.state().db->save_view(args.text("name"), args.text("filtersJson"));
        if (!id) return fail(id.error());
        return json::OrderedJson(*id);
    };
    table["delete_view"] = [](const CommandArgs& args, AppHandle& app) -> CommandResult {
        return null_or_error(app.state().db->delete_view(args.integer("id")));
    };
    table["get_recent_files"] = [](const CommandArgs& args, AppHandle& app) -> CommandResult {
        // Passed on as they come: the database reads a negative limit as "every
        // file" and a negative offset as 0.
        const std::int64_t limit = args.integer("limit");
        // A call without an offset starts at the first file.
        const std::int64_t offset = args.optional_integer("offset").value_or(0);
        db::Database& db = *app.state().db;
        // The total does not depend on limit or offset, so the frontend can tell whether more
        // pages follow: with 120 files, a limit of 50 and an offset of 100, `files` holds the last
        // 20 and `total` is still 120.
        auto total = db.count_files();
        if (!total) return fail(total.error());
        auto rows = db.list_recent_files(limit, offset);
        if (!rows) return fail(rows.error());
        json::OrderedJson answer;
        answer["files"] = list_json(*rows, recent_file_json);
        answer["total"] = *total;
        return answer;
    };
}

}  // namespace app_lib::commands
