#include "commands/folder_cleanup.h"

#include <algorithm>
#include <unordered_set>

#include "background_summary/state_ops.h"
#include "commands/indexing_stop.h"
#include "db/folder_prefix.h"
#include "db/index_maintenance.h"
#include "db/unread_files.h"
#include "lib/log.h"

namespace app_lib::commands {

namespace {

constexpr std::string_view kTarget = "app_lib::commands";

// The files under the removed folder that no registered folder covers any
// more: a folder that is kept and lies inside the removed one, or holds it,
// keeps its files.
Result<std::vector<std::int64_t>> orphaned_files(db::Database& db, const std::string& path) {
    auto ids = db.list_file_ids_under(path);
    if (!ids) return fail(ids.error());
    auto folders = db.list_folders();
    if (!folders) return fail(folders.error());
    const std::string removed = db::folder_path_range(path).lower;
    std::unordered_set<std::int64_t> covered;
    for (const db::FolderRow& folder : *folders) {
        const std::string kept = db::folder_path_range(folder.path).lower;
        if (kept.empty() || (!kept.starts_with(removed) && !removed.starts_with(kept))) continue;
        auto inside = db.list_file_ids_under(folder.path);
        if (!inside) return fail(inside.error());
        covered.insert(inside->begin(), inside->end());
    }
    std::erase_if(*ids, [&](std::int64_t id) { return covered.contains(id); });
    return ids;
}

void drop_vectors(semantic::SharedVectorStore& store, const std::vector<std::int64_t>& ids,
                  std::string_view failure) {
    store.remove_files(ids);
    if (auto saved = store.save(); !saved)
        log::warn(kTarget, std::string(failure) + saved.error().message());
}

// Deletes those files' rows (their chunks go with them); their ids.
Result<std::vector<std::int64_t>> delete_orphaned_files(db::Database& db, const std::string& path) {
    auto ids = orphaned_files(db, path);
    if (!ids || ids->empty()) return ids;
    if (auto deleted = db::delete_files(db, *ids); !deleted) return fail(deleted.error());
    return ids;
}

// A failed read or delete of the rows is logged and leaves the vectors, the
// caches and the database file as they were.
void remove_index_entries(app::AppHandle& app, const std::string& path) {
    auto& state = app.state();
    auto ids = delete_orphaned_files(*state.db, path);
    if (!ids) {
        log::warn(kTarget, fmt::format("Failed to clean up files for folder {}: {}", path,
                                       ids.error().message()));
        return;
    }
    if (ids->empty()) return;
    drop_vectors(*state.pipeline->vector_store, *ids,
                 "Failed to save vectors after folder removal: ");
    drop_vectors(*state.pipeline->clip_vector_store, *ids,
                 "Failed to save CLIP vectors after folder removal: ");
    if (state.pipeline->index_changed) (*state.pipeline->index_changed)();
    if (auto compacted = state.db->vacuum_database(); !compacted)
        log::warn(kTarget,
                  "Failed to compact DB after folder removal: " + compacted.error().message());
    log::info(kTarget,
              fmt::format("Cleaned up {} files from removed folder: {}", ids->size(), path));
}

}  // namespace

void cleanup_removed_folder(app::AppHandle& app, const std::string& path, bool wait_for_run) {
    auto& state = app.state();
    if (wait_for_run && !wait_for_runs_to_end(state, {path})) {
        log::warn(kTarget, "Removed folder still being indexed; cleaning up anyway: " + path);
    }
    remove_index_entries(app, path);
    // A folder added again reads its files anew.
    (void)db::forget_unreadable_files_under(*state.db, path);
    background_summary::reset_summary_progress(app, *state.summary_state);
    (void)app.emit("folder-cleanup-complete", json::OrderedJson{{"path", path}});
}

}  // namespace app_lib::commands
