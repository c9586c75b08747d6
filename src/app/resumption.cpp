/*
 * Puts work that the previous session left unfinished back in line, using flags kept in the
 * database, and tells listeners how much there was. Database errors end the step concerned and are
 * not passed to the caller.
 */
#include "app/resumption.h"

#include "db/summary_queries.h"
#include "lib/log.h"

namespace app_lib::app {

void resume_interrupted_indexing(AppHandle& app) {
    AppState& state = app.state();
    auto folders = state.db->list_folders();
    if (!folders) {
        log::warn("app_lib", "Resume scan: get_folders failed: " + folders.error().message());
        return;
    }
    std::uint64_t resumed = 0;
    for (const db::FolderRow& folder : *folders) {
        if (!folder.indexing_in_progress) continue;
        // The path goes through the same queue as other indexing work; the folder's flag is not
        // cleared here.
        state.index_queue->enqueue_folder(app, folder.path);
        ++resumed;
    }
    if (resumed == 0) return;
    log::console(fmt::format("Resumed {} mid-indexed folder(s) from prior session", resumed));
    (void)app.emit("indexing-resumed-on-launch", json::OrderedJson(resumed));
}

void resume_interrupted_summaries(AppHandle& app) {
    auto resumed = db::make_interrupted_summaries_available(*app.state().db);
    // A failed update and an empty one end alike, with no log line and no event.
    if (!resumed || *resumed == 0) return;
    log::console(
        fmt::format("Resumed {} interrupted AI summary task(s) from prior session", *resumed));
    (void)app.emit("ai-summary-resumed-on-launch", json::OrderedJson(*resumed));
}

void store_app_data_dir(db::Database& db, const std::filesystem::path& app_data_dir) {
    (void)db.set_setting("app_data_dir", app_data_dir.string());
}

}  // namespace app_lib::app
