#include "index_queue/folder_completion.h"

#include "index_queue/indexing_host.h"
#include "indexer/missing_vectors.h"
#include "lib/log.h"
#include "lib/time.h"

namespace app_lib::index_queue {
namespace {

constexpr std::string_view kTarget = "app_lib::index_queue";

void attach_watcher(IndexingHost& app, const std::string& path) {
    app.runtime().spawn([slot = app.indexing().watcher, path] {
        if (!slot) return;
        auto watcher = slot->lock();
        if (!*watcher) return;
        if (auto attached = (*watcher)->watch_folder(path); !attached) {
            log::warn(kTarget,
                      fmt::format("Failed to attach watcher to newly-indexed folder {}: {}", path,
                                  attached.error().message()));
        }
    });
}

// The global switch is off only when stored as "false"; the folder's own is
// on when the folder has no row or the rows cannot be read.
bool watcher_switches_on(db::Database& db, const std::string& path) {
    auto global = db.get_setting("watcher_enabled");
    if (global && *global && **global == "false") return false;
    auto folders = db.list_folders();
    if (!folders) return true;
    auto row = std::ranges::find(*folders, path, &db::FolderRow::path);
    return row == folders->end() || row->watcher_enabled;
}

void mark_fully_indexed(IndexingHost& app, const std::string& folder) {
    db::Database& db = *app.indexing().db;
    (void)db.set_folder_indexing_in_progress(folder, false);
    if (auto connection = db.connection()) {
        (void)(*connection)
            ->execute("UPDATE folders SET fully_indexed_at = ? WHERE path = ?",
                      timefmt::now_rfc3339_utc(), folder);
    }
    // Again for a folder that waited for its vectors: the watcher may have
    // been created since its run ended (watching twice is watching once).
    if (watcher_switches_on(db, folder)) attach_watcher(app, folder);
}

std::uint64_t chunks_without_vectors(IndexingHandles& state, const std::string& folder) {
    auto missing = indexer::count_chunks_without_vectors(*state.db, *state.vector_store, folder);
    return missing ? *missing : 0;
}

}  // namespace

TextEmbedderLoad::TextEmbedderLoad(IndexingHandles& state)
    : loads_(state.text_embedder_loads), queue_(state.index_queue) {
    loads_->fetch_add(1);
}

TextEmbedderLoad::TextEmbedderLoad(TextEmbedderLoad&& other) noexcept
    : loads_(std::move(other.loads_)), queue_(std::move(other.queue_)) {}

TextEmbedderLoad::~TextEmbedderLoad() {
    if (!loads_) return;
    loads_->fetch_sub(1);
    queue_->wake();
}

void FoldersAwaitingVectors::add(const std::string& folder) {
    std::lock_guard lock(mutex_);
    folders_.insert(folder);
}

std::set<std::string> FoldersAwaitingVectors::snapshot() const {
    std::lock_guard lock(mutex_);
    return folders_;
}

void FoldersAwaitingVectors::remove(const std::string& folder) {
    std::lock_guard lock(mutex_);
    folders_.erase(folder);
}

bool text_embedder_loaded_or_coming(IndexingHandles& state) {
    return state.text_embedder_loads->load() > 0 || state.pipeline->lock()->embedder->get();
}

void complete_folder(IndexingHost& app, const std::string& folder) {
    IndexingHandles& state = app.indexing();
    if (!text_embedder_loaded_or_coming(state)) return mark_fully_indexed(app, folder);
    if (const std::uint64_t missing = chunks_without_vectors(state, folder); missing > 0) {
        log::info(kTarget, fmt::format("{} chunks of {} wait for their vectors; the folder is "
                                       "fully indexed once they have them",
                                       missing, folder));
        state.awaiting_vectors->add(folder);
        if (watcher_switches_on(*state.db, folder)) attach_watcher(app, folder);
        state.vector_fill->request();
        return;
    }
    mark_fully_indexed(app, folder);
}

void settle_awaiting_folders(IndexingHost& app) {
    IndexingHandles& state = app.indexing();
    const std::set<std::string> waiting = state.awaiting_vectors->snapshot();
    if (waiting.empty()) return;
    const bool vectors_coming = text_embedder_loaded_or_coming(state);
    for (const std::string& folder : waiting) {
        if (vectors_coming && chunks_without_vectors(state, folder) > 0) continue;
        mark_fully_indexed(app, folder);
        state.awaiting_vectors->remove(folder);
    }
}

}  // namespace app_lib::index_queue
