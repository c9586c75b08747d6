// The one application state: every handle, slot, flag and queue that more than
// one operation shares. The set-up step builds it once and the shell owns it
// for the life of the process; commands reach it through the application
// handle, background tasks get clones of the handles they need. Handles are
// never swapped after set-up: operations change what is behind them, so a
// clone taken at any time sees every later change.
//
// The fields of subsystems not built yet (search engine, hotkeys, language
// model, background-task slot) join in their place in this order when those
// subsystems arrive.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "background_summary/records.h"
#include "db/database.h"
#include "index_queue/file_watcher.h"
#include "index_queue/index_changed.h"
#include "index_queue/index_queue.h"
#include "indexer/embedder/embedder.h"
#include "indexer/indexing_control.h"
#include "indexer/media_models.h"
#include "indexer/path_locks.h"
#include "indexer/pipeline.h"
#include "indexer/records.h"
#include "indexer/reranker/reranker.h"
#include "indexer/shared_vector_store.h"
#include "lib/poison_lock.h"
#include "lib/runtime.h"
#include "security/index_key_type.h"

namespace app_lib::app {

enum class AppMode : std::uint8_t { active = 0, performance = 1, gaming = 2 };

// Read without a lock by the summary worker and the tray status.
struct Activity {
    std::atomic<std::uint64_t> last_interactive_summary_ms{0};
    std::atomic<bool> indexing_active{false};  // the queue worker is indexing a folder
};

// Every lock here is a blocking lock: the runtime's tasks are threads, so a
// lock that the design holds across waits is simply held by that thread.
struct AppState {
    std::shared_ptr<db::Database> db;
    std::shared_ptr<PoisonLock<indexer::IndexingPipeline>> pipeline;
    std::shared_ptr<indexer::SharedVectorStore> vector_store;       // text, one vector per chunk
    std::shared_ptr<indexer::SharedVectorStore> clip_vector_store;  // images
    std::shared_ptr<indexer::IndexingControlCell> indexing_control;
    std::shared_ptr<std::atomic<bool>> indexing_cancel;  // stop the folder run and requeue it
    std::filesystem::path app_data_dir;
    // Model slots: empty until the deferred start-up task loads the model.
    std::shared_ptr<PoisonLock<std::optional<indexer::embedder::EmbedderHandle>>> embedder;
    std::shared_ptr<PoisonLock<std::shared_ptr<indexer::ImageEmbedder>>> clip_embedder;
    indexer::reranker::RerankerState reranker;                 // a copy shares the loaded model
    std::shared_ptr<PoisonLock<std::string>> overlay_monitor;  // "" leaves the choice to placement
    // The flag of the newest search; a new search cancels the one it replaces.
    std::shared_ptr<PoisonLock<std::optional<runtime::CancelFlag>>> search_cancel;
    std::shared_ptr<PoisonLock<background_summary::BackgroundSummaryState>> summary_state;
    std::shared_ptr<Activity> activity;
    std::shared_ptr<std::atomic<AppMode>> app_mode;
    std::shared_ptr<indexer::LastProgress> last_progress;  // empty until a run reports
    // The index queue, the file watcher (empty until start-up creates it) and
    // what the watcher and the sweep share with folder runs.
    std::shared_ptr<index_queue::IndexQueue> index_queue;
    std::shared_ptr<PoisonLock<std::unique_ptr<index_queue::FileWatcher>>> watcher;
    std::shared_ptr<indexer::PathLocks> path_locks;                // the pipeline holds the same
    std::shared_ptr<indexer::FileExtraction> extraction;           // the pipeline holds the same
    std::shared_ptr<index_queue::IndexChangedHook> index_changed;  // filled by the search engine
    runtime::Runtime* runtime = nullptr;                           // outlives the state
    security::IndexKey vectors_key{};                              // of both vector files
};

}  // namespace app_lib::app
