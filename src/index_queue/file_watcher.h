// The file watcher: keeps indexed folders current between folder runs. It
// owns the system's directory watcher, the set of watched folders and the
// pause flag, and feeds every reported change into one event loop on its own
// thread. The loop collects the changes of a short window into a batch,
// removes vanished files from the index, indexes the changed ones that a
// folder run would index through the file indexer (leaving its model work to
// the next folder run), saves the vector files, tells the search and emits
// `watcher-event` before and after. Files it could not store (a full disk, a
// failed write of their rows or vectors) are counted with their cause in an
// "error" progress record, and their folders are fully indexed no more, as
// after a run that could not store them: a later run stores them, once the
// disk has room when a full disk was the cause. Lost changes (the system's
// queue overflowed) make it sweep the watched folders. Start-up creates it; the
// app-mode switch and the folder commands attach, detach and pause it.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "db/database.h"
#include "db/index_changed.h"
#include "indexer/pipeline.h"
#include "lib/error.h"
#include "lib/event_sink.h"
#include "lib/poison_lock.h"
#include "platform/directory_watcher.h"

namespace app_lib::index_queue {

class ChangeChannel;
class FolderCompletion;
class Sweep;
class VectorFill;

// What the watcher's loop reads beside the pipeline, which each batch borrows.
struct WatcherHandles {
    std::shared_ptr<indexer::IndexingPipeline> pipeline;
    std::shared_ptr<VectorFill> vector_fill;
    std::shared_ptr<Sweep> sweep;  // of the roots whose changes were lost
    // A batch that could not store its files leaves their folders to a run,
    // as a run that could not does.
    std::shared_ptr<FolderCompletion> completion;
};

struct WatcherOptions {
    // A batch holds the changes that arrive this long after its first one.
    std::chrono::milliseconds batch_window = std::chrono::seconds(2);
    platform::DirectoryWatcherFactory create_os_watcher = platform::create_inotify_watcher;
};

class FileWatcher {
  public:
    // Stops the system's watcher, then lets the loop finish its batch and end.
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    // Watches the folder tree; a folder watched already (also written with a
    // trailing separator) is left as it is.
    Status watch_folder(const std::string& path);
    // Never fails, also for a folder not watched.
    void unwatch_folder(const std::string& path);
    void unwatch_all_folders();
    std::size_t watched_count() const { return watched_.size(); }

    // Raised while the app mode is not `active`: the loop drops what it
    // receives, and the sweep on the return to `active` catches up.
    const std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);

  private:
    friend Result<std::unique_ptr<FileWatcher>> start_file_watcher(
        WatcherHandles handles, std::shared_ptr<EventSink> events, WatcherOptions options);
    FileWatcher() = default;

    std::shared_ptr<ChangeChannel> channel_;
    std::thread loop_;
    std::unique_ptr<platform::DirectoryWatcher> os_watcher_;
    std::set<std::string> watched_;  // lexically normal, no trailing separator
};

// Starts the event loop and the system's watcher; the loop sends its events
// to `events` for as long as they live.
Result<std::unique_ptr<FileWatcher>> start_file_watcher(WatcherHandles handles,
                                                        std::shared_ptr<EventSink> events,
                                                        WatcherOptions options = {});

}  // namespace app_lib::index_queue
