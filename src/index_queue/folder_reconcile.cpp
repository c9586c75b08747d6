#include "index_queue/folder_reconcile.h"

#include <chrono>
#include <optional>
#include <unordered_set>

#include "db/unread_files.h"
#include "indexer/active_hours.h"
#include "indexer/file_indexer.h"
#include "indexer/file_store.h"
#include "indexer/records.h"
#include "indexer/run_failures.h"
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
    Reconcile(const SweepHandles& state, EventSink& events, const std::string& folder)
        : state_(state),
          events_(events),
          folder_(folder),
          stop_(state.pipeline->indexing_control->stop_flag()) {}

    ReconcileEnd run();

  private:
    // None when the folder may be reconciled now.
    std::optional<ReconcileEnd> refusal();
    bool stopped() const { return stop_.is_cancelled(); }
    // False when stopped: the run ends without a word.
    bool reconcile_files(const std::vector<indexer::WalkEntry>& entries);
    void reconcile_file(const indexer::WalkEntry& entry, const std::string& path);
    void remove_vanished();
    void save();
    // A vector fill under way tells where indexing stands: a sweep's
    // "idle" must not say that nothing goes on.
    void report(indexer::IndexingProgress progress) {
        if (state_.vector_fill && state_.vector_fill->reporting()) return;
        (void)events_.emit("indexing-progress", indexer::to_json(progress));
    }
    void info(std::string_view what) {
        log::info(kTarget, fmt::format("[sweep] {} {}", folder_, what));
    }

    const SweepHandles& state_;
    EventSink& events_;
    const std::string& folder_;
    const runtime::CancelFlag stop_;  // taken when the reconcile began

    std::optional<indexer::FileIndexer> indexer_;  // from the file pass on
    std::unordered_set<std::string> seen_;
    std::uint64_t walked_ = 0;
    std::uint64_t processed_ = 0;
    std::uint64_t reindexed_ = 0;
    std::uint64_t deleted_ = 0;
    std::vector<std::string> changed_;  // paths whose index entries changed
    indexer::RunFailures failures_;
    bool yielded_ = false;
    Clock::time_point start_;
};

std::optional<ReconcileEnd> Reconcile::refusal() {
    if (state_.app_mode->load() != tasks::AppMode::active) return ReconcileEnd::skipped;
    if (state_.index_queue->is_folder_queued(folder_)) {
        info("skipped — already in index queue");
        return ReconcileEnd::gave_way;
    }
    if (!indexer::is_within_active_hours(*state_.pipeline->db, folder_)) {
        info("skipped — outside active hours");
        return ReconcileEnd::skipped;
    }
    auto folders = state_.pipeline->db->list_folders();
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
    db::Database& db = *state_.pipeline->db;
    (void)db.set_folder_indexing_in_progress(folder_, true);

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
    indexer_.emplace(*state_.pipeline, indexer::kChangedFileOptions);

    if (!reconcile_files(*walked)) return ReconcileEnd::stopped;
    if (!yielded_) remove_vanished();
    // Searchable before the sweep embeds what waits and reports its end.
    if (!changed_.empty() && state_.pipeline->index_changed)
        state_.pipeline->index_changed->files_changed(changed_);
    save();
    (void)db.set_folder_indexing_in_progress(folder_, false);
    const bool stored_all = !failures_.anything_not_stored();
    if (!stored_all) state_.completion->incomplete(folder_, failures_.only_for_want_of_room());
    report({.stage = stored_all ? "idle" : "error",
            .files_found = walked_,
            .files_processed = processed_,
            .files_total = walked_,
            .error = stored_all ? std::nullopt : failures_.summary()});
    info(fmt::format("→ {} files walked, {} reindexed", walked_, reindexed_));
    if (!changed_.empty()) state_.vector_fill->request();
    if (!stored_all) return ReconcileEnd::incomplete;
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
        reconcile_file(entry, path);
        if (indexer_->batch_full()) indexer_->embed_pending();
        if (++processed_ % kQueueCheckFiles == 0)
            report(indexer::sweep_progress(walked_, processed_, path, start_));
    }
    return true;
}

// New to the index, or with a modification time other than the one stored
// with its row or later than its indexing (the stored texts order as the times
// do): the file indexer leaves it alone when it still holds what was indexed,
// so a file whose time alone changed keeps its chunks and vectors. The stored
// time is the one read before the file was, so a change made while it was
// being indexed, whose time the file system's clock may put before
// `indexed_at`, still shows.
void Reconcile::reconcile_file(const indexer::WalkEntry& entry, const std::string& path) {
    std::optional<db::IndexedFileState> indexed;
    if (auto row = state_.pipeline->db->get_file_by_path(path); row && *row) {
        const db::FileRow& stored = **row;
        // No hash: its re-index never reached the vector file (a crash, a
        // failed embedding), so its chunks may lack vectors or be older than the disk.
        if (stored.content_hash) {
            if (!entry.modified) return;
            const std::string modified = indexer::file_time_rfc3339(*entry.modified);
            if (modified == stored.modified_at && modified <= stored.indexed_at) return;
        }
        indexed = db::IndexedFileState{stored.content_hash, stored.modified_at};
    }
    const indexer::IndexedFile done = indexer_->index_file(entry, indexed ? &*indexed : nullptr);
    switch (done.outcome) {
        case indexer::FileOutcome::stored:
            ++reindexed_;
            changed_.push_back(path);
            break;
        case indexer::FileOutcome::unchanged:
        case indexer::FileOutcome::left_out:
            break;
        case indexer::FileOutcome::still_unreadable:
            log::debug(kTarget, fmt::format("[sweep] {} unchanged since it could not be read: {}",
                                            path, done.reason));
            break;
        case indexer::FileOutcome::unreadable:
        case indexer::FileOutcome::not_stored:
            log::warn(kTarget, fmt::format("[sweep] reindex failed {}: {}", path, done.reason));
            if (done.outcome == indexer::FileOutcome::not_stored)
                failures_.not_stored(path, done.reason);
            break;
    }
}

void Reconcile::remove_vanished() {
    // Only what is gone for certain: a file that cannot be read now stays.
    // What an earlier version took from a place no walk enters goes too.
    const auto places = indexer::SkippedPlaces::of_this_user();
    auto vanished = [&](const std::string& path) {
        return !seen_.contains(path) &&
               (indexer::is_gone(path) || places.leaves_out(folder_, path));
    };
    if (auto stored = state_.pipeline->db->list_file_hashes_under(folder_)) {
        for (const auto& [path, hash] : *stored) {
            if (stopped()) break;
            if (!vanished(path)) continue;
            indexer_->remove_file(path);
            changed_.push_back(path);
            ++deleted_;
        }
    }
    if (deleted_ > 0) info(fmt::format("healed {} deleted file(s)", deleted_));
    if (auto unreadable = db::list_unreadable_files_under(*state_.pipeline->db, folder_)) {
        for (const db::UnreadableFile& file : *unreadable) {
            if (vanished(file.path))
                (void)db::forget_unreadable_file(*state_.pipeline->db, file.path);
        }
    }
}

void Reconcile::save() {
    if (reindexed_ == 0 && deleted_ == 0) return;
    indexer_->embed_pending();
    failures_.vectors_saved(indexer_->save_vectors());
}

}  // namespace

ReconcileEnd reconcile_folder(const SweepHandles& handles, EventSink& events,
                              const std::string& folder) {
    return Reconcile(handles, events, folder).run();
}

}  // namespace app_lib::index_queue
