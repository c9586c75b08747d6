// Commands that measure the index: the headline numbers (rows, vectors, last
// indexing time, disk size of the index files) and the files per extension,
// over the whole index or under one folder.
#include <filesystem>

#include "commands/registry.h"
#include "db/index_maintenance.h"
#include "semantic/vector_store/vector_file.h"

namespace app_lib::commands {

namespace {

using app::AppHandle;
using app::CommandArgs;
using app::CommandResult;

// The database with its write-ahead log and shared memory, and the text
// vectors: their file and the journal of the changes saved since it was written.
std::uint64_t index_size_bytes(const std::filesystem::path& data_dir) {
    const std::filesystem::path vectors = data_dir / semantic::vector_store::kTextVectorFile;
    std::uint64_t total = 0;
    for (const std::filesystem::path& file :
         {data_dir / "quillstone.db", data_dir / "quillstone.db-wal",
          data_dir / "quillstone.db-shm", vectors, semantic::vector_store::journal_path(vectors)}) {
        std::error_code error;
        const auto size = std::filesystem::file_size(file, error);
        if (!error) total += size;
    }
    return total;
}

// Rows built here keep their keys in alphabetical order, as every object the
// commands build by hand does.
template <typename RowJson>
CommandResult extension_rows(const Result<std::vector<db::ExtensionCountRow>>& rows,
                             RowJson&& row_json) {
    if (!rows) return fail(rows.error());
    json::OrderedJson list = json::OrderedJson::array();
    for (const db::ExtensionCountRow& row : *rows) list.push_back(row_json(row));
    return list;
}

}  // namespace

void add_index_statistics_commands(app::HandlerTable& table) {
    table["get_stats"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        auto& state = app.state();
        auto counts = db::count_index_rows(*state.db);
        if (!counts) return fail(counts.error());
        const auto last_indexed = db::last_indexed_at(*state.db);
        const std::size_t vectors =
            state.pipeline->vector_store->read([](const auto& store) { return store.size(); });
        return json::OrderedJson{
            {"chunk_count", counts->chunks},
            {"file_count", counts->files},
            {"folder_count", counts->folders},
            {"index_size_bytes", index_size_bytes(state.app_data_dir)},
            {"last_indexed",
             last_indexed ? json::OrderedJson(*last_indexed) : json::OrderedJson(nullptr)},
            {"vector_count", vectors},
        };
    };
    table["get_extension_counts"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        return extension_rows(app.state().db->count_files_by_extension(),
                              [](const db::ExtensionCountRow& row) {
                                  return json::OrderedJson{{"count", row.cnt},
                                                           {"extension", row.extension},
                                                           {"total_size_bytes", row.total_size}};
                              });
    };
    table["get_folder_extension_breakdown"] = [](const CommandArgs& args,
                                                 AppHandle& app) -> CommandResult {
        return extension_rows(app.state().db->count_folder_files_by_extension(args.text("path")),
                              [](const db::ExtensionCountRow& row) {
                                  return json::OrderedJson{{"extension", row.extension},
                                                           {"file_count", row.cnt},
                                                           {"total_size_bytes", row.total_size}};
                              });
    };
}

}  // namespace app_lib::commands
