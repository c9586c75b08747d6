#include "index_queue/file_watcher.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "db/folder_prefix.h"
#include "db/unread_files.h"
#include "index_queue/folder_completion.h"
#include "index_queue/sweep.h"
#include "index_queue/vector_fill.h"
#include "indexer/file_indexer.h"
#include "indexer/records.h"
#include "indexer/run_failures.h"
#include "indexer/walker.h"
#include "lib/log.h"
#include "lib/utf8.h"
#include "platform/parallel.h"
#include "platform/thread_priority.h"

namespace app_lib::index_queue {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
constexpr std::string_view kTarget = "app_lib::indexer::watcher";

std::string watched_key(const std::string& path) {
    std::string key = fs::path(path).lexically_normal().native();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}
}  // namespace

// One change path, or a watched root whose changes were lost.
struct ChangeMessage {
    fs::path path;
    bool lost_changes = false;
};

// Unbounded, so that the system watcher's thread never waits for the loop.
class ChangeChannel {
  public:
    void send(ChangeMessage message) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            queue_.push_back(std::move(message));
        }
        ready_.notify_one();
    }
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }
    // The next message; none once the channel is closed and drained, or at the deadline.
    std::optional<ChangeMessage> receive(std::optional<Clock::time_point> deadline = {}) {
        std::unique_lock lock(mutex_);
        auto ready = [&] { return !queue_.empty() || closed_; };
        if (deadline) {
            ready_.wait_until(lock, *deadline, ready);
        } else {
            ready_.wait(lock, ready);
        }
        if (queue_.empty()) return std::nullopt;
        ChangeMessage message = std::move(queue_.front());
        queue_.pop_front();
        return message;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<ChangeMessage> queue_;
    bool closed_ = false;
};

namespace {

// Removes the index entries of a vanished folder's files that are gone too,
// and what was remembered of its unreadable ones; the paths removed.
std::vector<std::string> remove_vanished_below(indexer::FileIndexer& indexer, db::Database& db,
                                               const std::string& folder) {
    std::vector<std::string> removed;
    if (auto stored = db.list_file_hashes_under(folder)) {
        for (const auto& [path, hash] : *stored) {
            if (indexer::is_gone(path) && indexer.remove_file(path)) removed.push_back(path);
        }
    }
    (void)db::forget_unreadable_files_under(db, folder);
    return removed;
}

// The folders that hold any of `paths`.
std::set<std::string> folders_holding(db::Database& db, const std::vector<std::string>& paths) {
    std::set<std::string> holding;
    auto folders = db.list_folders();
    if (!folders) return holding;
    for (const db::FolderRow& folder : *folders) {
        const db::PathRange range = db::folder_path_range(folder.path);
        if (std::ranges::any_of(paths, [&](const std::string& path) {
                return path >= range.lower && path < range.upper;
            }))
            holding.insert(folder.path);
    }
    return holding;
}

class WatcherLoop {
  public:
    WatcherLoop(WatcherHandles handles, std::weak_ptr<EventSink> events,
                std::shared_ptr<ChangeChannel> channel, std::shared_ptr<std::atomic<bool>> paused,
                WatcherOptions options)
        : handles_(std::move(handles)),
          events_(std::move(events)),
          channel_(std::move(channel)),
          paused_(std::move(paused)),
          options_(std::move(options)) {}

    void run() {
        // This thread does background work alone: lowered for good.
        platform::lower_this_thread_priority();
        const platform::BackgroundKernels background;
        while (auto first = channel_->receive()) {
            if (paused_->load()) {
                discard_until(Clock::now() + options_.batch_window);
                continue;
            }
            collect(std::move(*first));
            // Nothing more once the application is gone.
            if (auto events = events_.lock()) {
                if (!pending_.empty()) process(*events);
                for (const std::string& root : lost_in_) handles_.sweep->folder(root);
            }
            pending_.clear();
            lost_in_.clear();
        }
        log::info(kTarget, "Watcher process loop exited");
    }

  private:
    void discard_until(Clock::time_point deadline) {
        while (Clock::now() < deadline && channel_->receive(deadline)) {
        }
    }

    void record(ChangeMessage message) {
        if (message.lost_changes) {
            lost_in_.insert(utf8::path_to_display(message.path));
            return;
        }
        const bool missing = indexer::is_gone(message.path);
        std::string path = utf8::path_to_display(message.path);
        if (auto [it, inserted] = pending_.try_emplace(path, missing); !inserted)
            it->second = missing;
        else
            order_.push_back(std::move(path));
    }

    // The window starts at the first change; later ones do not move it.
    void collect(ChangeMessage first) {
        order_.clear();
        record(std::move(first));
        const auto deadline = Clock::now() + options_.batch_window;
        while (Clock::now() < deadline) {
            auto next = channel_->receive(deadline);
            if (!next) break;
            record(std::move(*next));
        }
    }

    // What a batch did, and what it could not store.
    struct Batch {
        std::uint64_t processed = 0;
        std::vector<std::string> changed;  // the paths whose index entries changed
        // The paths whose rows, or whose vectors, could not be written.
        std::vector<std::string> left_over;
        indexer::RunFailures failures;
    };

    void process(EventSink& events) {
        const WatcherHandles& state = handles_;
        log::info(kTarget, fmt::format("File watcher: processing {} changed files", order_.size()));
        emit(events, "reindexing", order_.size());

        // A text model loaded meanwhile embeds this batch.
        indexer::FileIndexer indexer(*state.pipeline, indexer::kChangedFileOptions);
        Batch batch;
        for (const std::string& path : order_) {
            if (pending_.at(path)) {
                if (indexer.remove_file(path)) {
                    batch.changed.push_back(path);
                } else {
                    std::vector<std::string> below =
                        remove_vanished_below(indexer, *state.pipeline->db, path);
                    std::move(below.begin(), below.end(), std::back_inserter(batch.changed));
                }
                log::debug(kTarget, "Watcher: removed " + path);
                ++batch.processed;
            } else {
                reindex(indexer, path, batch);
            }
            if (indexer.batch_full()) indexer.embed_pending();
        }
        if (!batch.changed.empty()) after_changes(indexer, batch);
        if (batch.failures.anything_not_stored()) leave_to_a_run(events, batch);
        emit(events, "reindexed", batch.processed);
        log::info(kTarget, fmt::format("Watcher: reindexed {} files", batch.processed));
    }

    static void reindex(indexer::FileIndexer& indexer, const std::string& path, Batch& batch) {
        const indexer::IndexedFile done = indexer::index_changed_file(indexer, path);
        switch (done.outcome) {
            case indexer::FileOutcome::stored:
                batch.changed.push_back(path);
                log::debug(kTarget, "Watcher: reindexed " + path);
                [[fallthrough]];
            case indexer::FileOutcome::unchanged:
            case indexer::FileOutcome::left_out:
                ++batch.processed;
                return;
            case indexer::FileOutcome::unreadable:
            case indexer::FileOutcome::still_unreadable:
                batch.failures.unreadable(path);
                break;
            case indexer::FileOutcome::not_stored:
                batch.failures.not_stored(path, done.reason);
                batch.left_over.push_back(path);
                break;
        }
        log::warn(kTarget, fmt::format("Watcher: failed to reindex {}: {}", path, done.reason));
    }

    // Refreshes the search for the changed files, whatever their vectors'
    // state; then embeds what waits and saves the vector files, then the
    // hashes of the files whose vectors they hold, and gives chunks stored
    // without vectors theirs (off this thread), before the batch is reported.
    void after_changes(indexer::FileIndexer& indexer, Batch& batch) {
        if (handles_.pipeline->index_changed)
            handles_.pipeline->index_changed->files_changed(batch.changed);
        indexer.embed_pending();
        const Status saved = indexer.save_vectors();
        batch.failures.vectors_saved(saved);
        if (!saved)
            batch.left_over.insert(batch.left_over.end(), batch.changed.begin(),
                                   batch.changed.end());
        handles_.vector_fill->request();
    }

    // Files whose rows or vectors could not be written: their folders are
    // left to a run, as a run that could not store them leaves them to the
    // next, and the progress says so.
    void leave_to_a_run(EventSink& events, const Batch& batch) {
        const WatcherHandles& state = handles_;
        const bool for_want_of_room = batch.failures.only_for_want_of_room();
        for (const std::string& folder : folders_holding(*state.pipeline->db, batch.left_over))
            state.completion->incomplete(folder, for_want_of_room);
        indexer::IndexingProgress record{.stage = "error",
                                         .files_found = order_.size(),
                                         .files_processed = batch.processed,
                                         .files_total = order_.size(),
                                         .error = batch.failures.summary()};
        state.pipeline->last_progress->store(record);
        (void)events.emit("indexing-progress", indexer::to_json(record));
        log::warn(kTarget, "Watcher: batch incomplete: " + batch.failures.counts());
    }

    static void emit(EventSink& events, std::string event_type, std::uint64_t files) {
        (void)events.emit("watcher-event",
                          indexer::to_json(indexer::WatcherEvent{
                              .event_type = std::move(event_type), .files_processed = files}));
    }

    const WatcherHandles handles_;
    std::weak_ptr<EventSink> events_;
    std::shared_ptr<ChangeChannel> channel_;
    std::shared_ptr<std::atomic<bool>> paused_;
    WatcherOptions options_;
    // The batch: each path once, with whether it was gone when last reported.
    std::unordered_map<std::string, bool> pending_;
    std::vector<std::string> order_;
    std::set<std::string> lost_in_;  // watched roots whose changes were lost
};

}  // namespace

FileWatcher::~FileWatcher() {
    os_watcher_.reset();
    channel_->close();
    if (loop_.joinable()) loop_.join();
}

Status FileWatcher::watch_folder(const std::string& path) {
    std::string key = watched_key(path);
    if (watched_.contains(key)) return {};
    // Nothing there is indexed, so nothing there is watched either.
    if (indexer::SkippedPlaces::of_this_user().skips_folder(key)) return {};
    if (auto watched = os_watcher_->watch(key); !watched) return watched;
    watched_.insert(std::move(key));
    log::info(kTarget, "Watching folder: " + path);
    return {};
}

void FileWatcher::unwatch_folder(const std::string& path) {
    const std::string key = watched_key(path);
    os_watcher_->unwatch(key);
    watched_.erase(key);
    log::info(kTarget, "Unwatched folder: " + path);
}

void FileWatcher::unwatch_all_folders() {
    for (const std::string& key : watched_) os_watcher_->unwatch(key);
    watched_.clear();
}

Result<std::unique_ptr<FileWatcher>> start_file_watcher(WatcherHandles handles,
                                                        std::shared_ptr<EventSink> events,
                                                        WatcherOptions options) {
    std::unique_ptr<FileWatcher> watcher(new FileWatcher());
    auto create_os_watcher = std::move(options.create_os_watcher);
    watcher->channel_ = std::make_shared<ChangeChannel>();
    auto loop =
        std::make_shared<WatcherLoop>(std::move(handles), std::move(events), watcher->channel_,
                                      watcher->paused, std::move(options));
    watcher->loop_ = std::thread([loop = std::move(loop)] { loop->run(); });

    // A change that arrives while paused is dropped as it arrives, however
    // late the (lowered) loop gets to it.
    auto send = [channel = watcher->channel_,
                 paused = watcher->paused](platform::FileChange change) {
        if (paused->load()) return;
        const bool lost = change.kind == platform::FileChange::Kind::overflow;
        for (fs::path& path : change.paths) channel->send({std::move(path), lost});
    };
    auto descend = [places = indexer::SkippedPlaces::of_this_user()](const fs::path& dir) {
        return !places.skips_folder(dir);
    };
    auto os_watcher = create_os_watcher(std::move(send), std::move(descend));
    if (!os_watcher) return fail(os_watcher.error());  // the loop ends with the record
    watcher->os_watcher_ = std::move(*os_watcher);
    return watcher;
}

}  // namespace app_lib::index_queue
