#include "index_queue/folder_reconcile.h"

#include <chrono>
#include <optional>
#include <unordered_set>

#include "index_queue/indexing_host.h"
#include "index_queue/vector_fill.h"
#include "indexer/active_hours.h"
#include "indexer/file_store.h"
#include "indexer/records.h"
#include "indexer/walker.h"
#include "lib/log.h"
#include "lib/utf8.h"

namespace app_lib::index_queue {
namespace {

constexpr std::string_view kTarget = "app_lib::indexer::sweep";
constexpr std::uint64_t kQueueCheckFiles = 25;
using Clock = std::chrono::steady_clock;

class Reconcile {
  public:
    Reconcile(IndexingHost& app, const std::string& folder, const EmbedderSource& embedder)
        : app_(app), state_(app.indexing()), folder_(folder), embedder_(embedder) {}

    ReconcileEnd run();

  private:
    // None when the folder may be reconciled now.
    std::optional<ReconcileEnd> refusal();
    bool stopped() const {
        return state_.indexing_control->load() == indexer::IndexingControl::stop;
    }
    // False when stopped: the run ends without a word.
    bool reconcile_files(const std::vector<indexer::WalkEntry>& entries);
    bool is_changed(const indexer::WalkEntry& entry, const std::string& path) const;
    void remove_vanished();
    void save();
    void report(indexer::IndexingProgress progress) {
        (void)app_.emit("indexing-progress", indexer::to_json(progress));
    }
    void info(std::string_view what) {
        log::info(kTarget, fmt::format("[sweep] {} {}", folder_, what));
    }

    IndexingHost& app_;
    IndexingHandles& state_;
    const std::string& folder_;
    const EmbedderSource& embedder_;

    IndexWriter writer_;
    indexer::ExtensionSet disabled_;
    std::unordered_set<std::string> seen_;
    std::uint64_t walked_ = 0;
    std::uint64_t processed_ = 0;
    std::uint64_t reindexed_ = 0;
    std::uint64_t deleted_ = 0;
    std::vector<std::string> changed_;  // paths whose index entries changed
    bool yielded_ = false;
    Clock::time_point start_;
};

std::optional<ReconcileEnd> Reconcile::refusal() {
    if (state_.app_mode->load() != tasks::AppMode::active) return ReconcileEnd::skipped;
    if (state_.index_queue->is_folder_queued(folder_)) {
        info("skipped — already in index queue");
        return ReconcileEnd::gave_way;
    }
    if (!indexer::is_within_active_hours(*state_.db, folder_)) {
        info("skipped — outside active hours");
        return ReconcileEnd::skipped;
    }
    auto folders = state_.db->list_folders();
    const bool fully_indexed =
        folders && std::ranges::any_of(*folders, [&](const db::FolderRow& row) {
            return row.path == folder_ && row.fully_indexed_at && !row.fully_indexed_at->empty();
        });
    if (fully_indexed) return std::nullopt;
    info("skipped — not fully indexed");
    return ReconcileEnd::skipped;
}

ReconcileEnd Reconcile::run() {
    if (auto refused = refusal()) return *refused;
    db::Database& db = *state_.db;
    (void)db.set_folder_indexing_in_progress(folder_, true);
    disabled_ = indexer::disabled_extensions(db);

    auto walked = indexer::walk_folder(folder_, [&] { return stopped(); });
    if (!walked) {
        // An unmounted drive looks like this: nothing of the folder is removed.
        log::warn(kTarget, fmt::format("[sweep] {} cannot be read, nothing changed: {}", folder_,
                                       walked.error().message()));
        (void)db.set_folder_indexing_in_progress(folder_, false);
        return ReconcileEnd::skipped;
    }
    if (stopped()) return ReconcileEnd::stopped;
    walked_ = walked->size();
    start_ = Clock::now();
    report(indexer::sweep_progress(walked_, 0, std::nullopt, start_));
    writer_ = index_writer(app_, embedder_);

    if (!reconcile_files(*walked)) return ReconcileEnd::stopped;
    if (!yielded_) remove_vanished();
    save();
    // Searchable before the sweep reports its end.
    if (!changed_.empty() && state_.index_changed) state_.index_changed->files_changed(changed_);
    (void)db.set_folder_indexing_in_progress(folder_, false);
    report({.stage = "idle",
            .files_found = walked_,
            .files_processed = processed_,
            .files_total = walked_});
    info(fmt::format("→ {} files walked, {} reindexed", walked_, reindexed_));
    if (!changed_.empty()) request_vector_fill(app_);
    return yielded_ ? ReconcileEnd::gave_way : ReconcileEnd::complete;
}

bool Reconcile::reconcile_files(const std::vector<indexer::WalkEntry>& entries) {
    for (const indexer::WalkEntry& entry : entries) {
        if (stopped()) return false;
        if (processed_ % kQueueCheckFiles == 0 && !state_.index_queue->is_empty()) {
            info("yielding mid-sweep — index queue became busy");
            yielded_ = true;
            return true;
        }
        const std::string path = utf8::path_to_display(entry.path);
        seen_.insert(path);
        const std::string extension =
            utf8::to_lower(indexer::file_name_parts(entry.path).extension);
        if (!extension.empty() && disabled_.contains(extension)) {
            ++processed_;
            continue;
        }
        if (is_changed(entry, path)) {
            if (auto done = reindex_changed_file(writer_, path); done) {
                if (*done) {
                    ++reindexed_;
                    changed_.push_back(path);
                }
            } else {
                log::warn(kTarget, fmt::format("[sweep] reindex failed {}: {}", path,
                                               done.error().message()));
            }
        }
        if (++processed_ % kQueueCheckFiles == 0)
            report(indexer::sweep_progress(walked_, processed_, path, start_));
    }
    return true;
}

// New to the index, or with a modification time other than the one stored
// with its row or later than its indexing (the stored texts order as the times
// do), and a content other than the one indexed: a file whose time alone
// changed keeps its chunks and vectors. The stored time is the one read before
// the file was, so a change made while it was being indexed, whose time the
// file system's clock may put before `indexed_at`, still shows.
bool Reconcile::is_changed(const indexer::WalkEntry& entry, const std::string& path) const {
    auto row = state_.db->get_file_by_path(path);
    if (!row || !*row) return true;
    // No hash: its re-index never reached the vector file (a crash, a failed
    // embedding), so its chunks may lack vectors or be older than the disk.
    if (!(*row)->content_hash) return true;
    if (!entry.modified) return false;
    const std::string modified = indexer::file_time_rfc3339(*entry.modified);
    if (modified == (*row)->modified_at && modified <= (*row)->indexed_at) return false;
    return indexer::hash_file(entry.path) != (*row)->content_hash;
}

void Reconcile::remove_vanished() {
    auto stored = state_.db->list_file_hashes_under(folder_);
    if (!stored) return;
    for (const auto& [path, hash] : *stored) {
        if (stopped()) break;
        // Only what is gone for certain: a file that cannot be read now stays.
        if (seen_.contains(path) || !is_gone(path)) continue;
        remove_file(writer_, path);
        changed_.push_back(path);
        ++deleted_;
    }
    if (deleted_ > 0) info(fmt::format("healed {} deleted file(s)", deleted_));
}

void Reconcile::save() {
    if (reindexed_ > 0 || deleted_ > 0) {
        if (auto saved = save_text_vectors(state_, writer_); !saved)
            log::warn(kTarget, "[sweep] failed to save vector store: " + saved.error().message());
    }
    if (deleted_ > 0) {
        auto saved = state_.clip_vector_store->save(state_.app_data_dir / "clip_vectors.bin",
                                                    state_.vectors_key);
        if (!saved) {
            log::warn(kTarget,
                      "[sweep] failed to save clip vector store: " + saved.error().message());
        }
    }
}

}  // namespace

ReconcileEnd sweep_folder(IndexingHost& app, const std::string& folder,
                          const EmbedderSource& embedder) {
    return Reconcile(app, folder, embedder).run();
}

}  // namespace app_lib::index_queue
