// The system's one encrypted database and its typed queries. `open_database`
// creates the handle (shared for the life of the process); every query is a
// blocking call on a pooled connection that returns SQLite's own error text
// unchanged. Statements that a single component alone runs go through
// `connection()` and the statement layer of db/sqlite.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/pool.h"
#include "db/rows.h"
#include "lib/error.h"
#include "lib/runtime.h"
#include "security/index_key.h"

namespace app_lib::db {

// What storing one file gave: the file's new id and its chunks' ids in order.
struct StoredFile {
    std::int64_t file_id = 0;
    std::vector<std::int64_t> chunk_ids;
};

// Brings the files that follow the database's key (the vector files) under
// keys.current, trying keys.earlier for each; run before the database itself
// moves to the current key, so that a crash in between leaves the database
// under its earlier key and the move is taken up again at the next open.
using CompanionRekey = std::function<Status(const security::IndexKeys& keys)>;

class Database {
  public:
    // A connection of the main pool, for statements of a component's own.
    Result<PooledConnection> connection() { return pool_->acquire(); }

    // Settings (values are text; a NULL value reads as "").
    Result<std::optional<std::string>> get_setting(std::string_view key);
    Status set_setting(std::string_view key, std::string_view value);
    Status delete_setting(std::string_view key);
    // Announced after every stored change of a setting.
    const runtime::ChangeNotice& settings_changes() const { return settings_changes_; }

    // Files. In one transaction: removes the chunks of the path's old row,
    // replaces the row (a new id), inserts the chunks under the new id (their
    // file_id is ignored) and forgets that the path could not be read.
    Result<StoredFile> store_file_with_chunks(const FileRow& file,
                                              std::span<const ChunkRow> chunks);
    Result<std::optional<FileRow>> get_file_by_path(std::string_view path);
    Result<std::optional<FileRow>> get_file_by_id(std::int64_t id);
    Result<std::vector<FileRow>> list_all_files();
    Status set_summary_status(std::int64_t id, std::string_view status);
    // The file's place in summarising: "none" when it has none, or no such file.
    std::string summary_status(std::int64_t id);
    Status delete_file_by_path(std::string_view path);
    Result<std::unordered_map<std::string, std::optional<std::string>>> list_file_hashes_under(
        std::string_view folder);
    // Groups of two or more files of one content hash, largest first, each
    // earliest indexed first.
    Result<std::vector<std::vector<FileRow>>> find_exact_duplicates();
    Result<std::uint64_t> count_files_needing_summary();
    Result<std::uint64_t> count_summarized_files();
    Result<std::uint64_t> count_folder_files_needing_summary(std::string_view folder);

    // Chunks.
    Result<std::vector<ChunkRow>> get_chunks_for_file(std::int64_t file_id);
    Result<std::vector<ChunkRow>> list_all_chunks();

    // Folders. A folder whose unfinished mark the disk refused is listed as
    // marked all the same.
    Result<std::vector<FolderRow>> list_folders();
    Status update_folder_stats(std::string_view path, std::int64_t file_count);
    Status set_folder_scheduled_at(std::string_view path,
                                   const std::optional<std::string>& scheduled_at);
    Status clear_folder_fully_indexed(std::string_view path);
    Status set_folder_indexing_in_progress(std::string_view path, bool in_progress);
    // A run could not store all of the folder: fully indexed no more, and in
    // progress, so that a run stores the rest (at the next launch if no
    // earlier one does). A mark the disk refused is kept here, and written
    // by write_refused_marks or replaced by mark_folder_fully_indexed.
    Status mark_folder_unfinished(std::string_view path);
    // After a complete run: fully indexed now, and in progress no more.
    Status mark_folder_fully_indexed(std::string_view path);
    // Writes the unfinished marks the disk refused; the first refusal that
    // remains, if any, and how many were written.
    Result<std::size_t> write_refused_marks();
    // (start, end) of the folder's own active hours; nothing when the folder has no row.
    Result<std::optional<std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>>>
    get_folder_active_hours(std::string_view path);
    // Checkpoints the write-ahead log into the file, rebuilds the file, and
    // empties the log of the rebuilt pages, so that no page of what was
    // deleted stays in either.
    Status vacuum_database();
    // Writes the write-ahead log into the file and empties it, so that the log
    // keeps no page of rows deleted before; a reader holding the log past the
    // busy wait makes it fail.
    Status empty_write_ahead_log();

    // Queries of single commands.
    Result<std::vector<SearchHistoryRow>> list_search_history(std::int64_t limit);
    Result<std::vector<SavedViewRow>> list_saved_views();
    Result<std::vector<ExtensionCountRow>> count_files_by_extension();
    Result<std::vector<ExtensionCountRow>> count_folder_files_by_extension(std::string_view folder);
    Result<std::int64_t> count_files();
    Result<std::vector<FileRow>> list_recent_files(std::int64_t limit, std::int64_t offset);
    // Rows of the ids that exist, each once, in the database's order.
    Result<std::vector<FileRow>> get_files_by_ids(std::span<const std::int64_t> ids);
    Result<std::vector<FileRow>> list_images_without_caption();
    Result<std::int64_t> count_images_without_caption();
    Result<std::vector<std::int64_t>> list_file_ids_under(std::string_view folder);

    // Search history, saved views and the file commands' own statements.
    // Records searches in one transaction, each under its query trimmed of
    // white space (nothing for a blank query): the query's newest row is
    // refreshed, else a row is added; then the table is cut to its newest 500.
    Status record_search_history(std::span<const SearchRecord> searches);
    Status clear_search_history();
    // Replaces a view of the same name; yields the new row's id.
    Result<std::int64_t> save_view(std::string_view name, std::string_view filters_json);
    Status delete_view(std::int64_t id);
    // Up to 200 distinct non-empty text values of one of the metadata keys
    // "camera", "artist", "album", "author", "genre", in SQLite's order; no
    // values for any other field.
    Result<std::vector<std::string>> distinct_metadata_values(std::string_view field);
    Status set_file_path(std::int64_t id, std::string_view path, std::string_view filename);

  private:
    friend Result<std::shared_ptr<Database>> open_database(const std::filesystem::path& path,
                                                           const security::IndexKeys& keys,
                                                           const CompanionRekey& companions);
    friend Result<std::shared_ptr<Database>> open_existing_database(
        const std::filesystem::path& path, const security::IndexKeys& keys);
    explicit Database(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}

    // Runs `work` on a pooled connection; a failed acquire becomes its error.
    template <typename Work>
    auto with_connection(Work&& work) -> decltype(work(std::declval<Connection&>())) {
        auto connection = pool_->acquire();
        if (!connection) return fail(connection.error());
        return work(**connection);
    }

    Status write_unfinished_mark(std::string_view path);

    std::shared_ptr<Pool> pool_;
    runtime::ChangeNotice settings_changes_;
    // Held across the writes of the marks (background threads only): a
    // refusal kept after a later complete run's mark would undo that mark.
    std::mutex marks_mutex_;
    // Held only to read or change the set, so that a listing never waits for
    // a mark's write.
    mutable std::mutex refused_mutex_;
    std::set<std::string> refused_unfinished_marks_;
};

// Opens (or creates) the encrypted database at `path` under `keys`, with
// `companions` for the files that follow its key: moves a plaintext database
// into encryption once, moves a database (and its companions) from an earlier
// key to the current one, then applies the schema. The database file and its
// logs are readable by their owner only.
Result<std::shared_ptr<Database>> open_database(const std::filesystem::path& path,
                                                const security::IndexKeys& keys,
                                                const CompanionRekey& companions = {});
// The same under one key.
Result<std::shared_ptr<Database>> open_database(const std::filesystem::path& path,
                                                const security::IndexKey& key);

// The refusal of open_existing_database.
inline constexpr std::string_view kDatabaseNeedsUpgrade =
    "the database needs an upgrade that only the desktop program makes: start Quillstone once, "
    "then try again";

// Opens a database that the desktop program has already brought up to date,
// changing nothing in it: no file is created, no schema or migration applied,
// no plaintext database moved into encryption, no key changed. A database
// that still needs any of these (an interrupted move, or a database under an
// earlier key) is refused with kDatabaseNeedsUpgrade.
Result<std::shared_ptr<Database>> open_existing_database(const std::filesystem::path& path,
                                                         const security::IndexKeys& keys);

// The row mappers, by column position of the select lists of the queries.
FileRow file_from_row(const Row& row);
// "SELECT" with the columns that file_from_row reads, in its order, "FROM files"
// and then `rest` (a WHERE or ORDER clause, or nothing).
std::string select_files(std::string_view rest = {});
ChunkRow chunk_from_row(const Row& row);
FolderRow folder_from_row(const Row& row);

}  // namespace app_lib::db
