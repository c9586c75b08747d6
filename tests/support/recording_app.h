// The application handle of tests: a whole AppState over a real encrypted
// database in a temporary data folder, and every emitted event recorded so a
// test can read it back or wait for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "index_queue/file_watcher.h"
#include "index_queue/queue_worker.h"
#include "indexer/folder_run.h"
#include "indexer/records.h"
#include "lib/runtime.h"
#include "support/db_test_database.h"
#include "support/fake_desktop.h"
#include "support/fake_neighbours.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace app_lib::test {

struct RecordedEvent {
    std::string name;
    json::OrderedJson payload;
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
};

class RecordingAppHandle final : public app::AppHandle {
  public:
    RecordingAppHandle(app::AppState state, runtime::Runtime& runtime)
        : state_(std::move(state)), runtime_(runtime) {}

    app::AppState& state() override { return state_; }
    runtime::Runtime& runtime() override { return runtime_; }
    Status emit(std::string_view event, const json::OrderedJson& payload) override;
    app::Shell* shell() override { return &shell_; }
    FakeShell& fake_shell() { return shell_; }

    std::vector<RecordedEvent> events() const;
    // The `indexing-progress` payloads, read back as records.
    std::vector<indexer::IndexingProgress> progress() const;
    // True once an emitted event matches (also one emitted before the call).
    bool wait_for(const std::function<bool(const RecordedEvent&)>& matches,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool wait_for_stage(const std::string& stage);
    // The payloads of one event, in order.
    std::vector<json::OrderedJson> payloads(std::string_view name) const;
    void clear_events();

  private:
    app::AppState state_;
    runtime::Runtime& runtime_;
    mutable std::mutex mutex_;
    std::condition_variable emitted_;
    std::vector<RecordedEvent> events_;
    FakeShell shell_;
};

// A data folder, its database and a runtime, with the application state built
// over them as set-up builds it: empty model slots, the text store of
// `text_dimension` and the image store of 512, both saved in the data folder,
// an empty index queue, no file watcher yet, a real search engine over the
// database and the stores (refreshed by index changes), a language-model state
// with no model loaded (and no profile that loads one), a recording launcher
// and a trash folder inside the data folder.
struct TestApp {
    explicit TestApp(std::size_t text_dimension = 16);
    // Over a data folder that outlives it, as a restart finds it: its database
    // and the vector files it holds.
    TestApp(std::size_t text_dimension, const std::filesystem::path& kept_data_folder);
    // Ends the watcher, then lets the tasks still queued on the runtime finish.
    ~TestApp();

    app::AppState& state() { return app->state(); }
    std::filesystem::path vectors_path() const { return data_dir.path() / "vectors.bin"; }
    // Runs one folder run as the index queue does: on the shared pipeline,
    // progress reported through the application handle, under the shared control.
    Result<indexer::RunEnd> index_folder(const std::filesystem::path& folder);
    // The queue worker and the file watcher over the handles each reads, as
    // set-up and the start-up task start them.
    std::unique_ptr<index_queue::IndexQueueWorker> start_queue_worker(
        index_queue::WorkerOptions options = {});
    Result<std::unique_ptr<index_queue::FileWatcher>> start_watcher(
        index_queue::WatcherOptions options = {});
    // The paths in the index queue, in queue order.
    std::vector<std::string> queued_paths() const;

    TestDatabase database;
    TempDir data_dir;
    runtime::Runtime runtime{4};
    std::shared_ptr<search::SearchEngine> search_engine;  // over the database and both stores
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    std::shared_ptr<FolderTrash> trash = std::make_shared<FolderTrash>(data_dir.path() / "Trash");
    std::shared_ptr<RecordingAppHandle> app;
    // One generation of each kind, begun when the app is built, so that a test
    // can see what a command cancels (until something begins a newer one).
    runtime::CancelFlag interactive_generation;
    runtime::CancelFlag background_generation;

  private:
    void build(std::size_t text_dimension);
};

}  // namespace app_lib::test
