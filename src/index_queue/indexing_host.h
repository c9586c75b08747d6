// The application as the indexing work sees it: the handles that the queue,
// its worker, the watcher, the sweep and the vector fill share with the rest
// of the program, the runtime they run on, and the events they send. The
// application state holds these handles and its handle is the host; tests
// give their own.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "db/database.h"
#include "db/index_changed.h"
#include "index_queue/file_watcher.h"
#include "index_queue/folder_completion.h"
#include "index_queue/index_queue.h"
#include "index_queue/vector_fill.h"
#include "indexer/indexing_control.h"
#include "indexer/pipeline.h"
#include "indexer/records.h"
#include "indexer/vector_claims.h"
#include "lib/event_sink.h"
#include "lib/poison_lock.h"
#include "lib/runtime.h"
#include "security/index_key_type.h"
#include "semantic/embedder/embedder.h"
#include "semantic/media_models.h"
#include "semantic/shared_vector_store.h"
#include "tasks/activity.h"
#include "tasks/app_mode.h"

namespace app_lib::index_queue {

// Handles are never swapped after set-up: operations change what is behind them.
struct IndexingHandles {
    std::shared_ptr<db::Database> db;
    std::shared_ptr<PoisonLock<indexer::IndexingPipeline>> pipeline;
    std::shared_ptr<semantic::SharedVectorStore> vector_store;       // text, one vector per chunk
    std::shared_ptr<semantic::SharedVectorStore> clip_vector_store;  // images
    // Empty until start-up creates it.
    std::shared_ptr<PoisonLock<std::unique_ptr<FileWatcher>>> watcher;
    std::shared_ptr<indexer::IndexingSwitch> indexing_control =
        std::make_shared<indexer::IndexingSwitch>();
    std::filesystem::path app_data_dir;
    // Model slots: empty until the deferred start-up task loads the model.
    std::shared_ptr<PoisonLock<std::optional<semantic::embedder::EmbedderHandle>>> embedder;
    std::shared_ptr<PoisonLock<std::shared_ptr<semantic::ImageEmbedder>>> clip_embedder;
    std::shared_ptr<tasks::Activity> activity;
    std::shared_ptr<IndexQueue> index_queue;
    std::shared_ptr<tasks::AppModeCell> app_mode;
    std::shared_ptr<indexer::LastProgress> last_progress;  // empty until a run reports
    // Chunks whose vectors are being made; the pipeline holds the same.
    std::shared_ptr<indexer::VectorClaims> vector_claims =
        std::make_shared<indexer::VectorClaims>();
    std::shared_ptr<VectorFillRequests> vector_fills = std::make_shared<VectorFillRequests>();
    // Text embedder loads under way or about to start (TextEmbedderLoad).
    std::shared_ptr<std::atomic<int>> text_embedder_loads = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<FoldersAwaitingVectors> awaiting_vectors =
        std::make_shared<FoldersAwaitingVectors>();
    std::shared_ptr<db::IndexChangedHook> index_changed;  // filled by the search engine
    security::IndexKey vectors_key{};                     // of both vector files
};

class IndexingHost : public EventSink {
  public:
    virtual IndexingHandles& indexing() = 0;
    virtual runtime::Runtime& runtime() = 0;
};

// The reporter of folder runs: each record is kept as the last progress and
// broadcast as `indexing-progress`.
indexer::ProgressReporter indexing_progress_reporter(std::shared_ptr<IndexingHost> host);

// Re-sends the last indexing progress under a new stage (a record of zeros
// when no run has reported yet) and keeps it as the last progress. The final
// stages "idle", "complete" and "stopped" drop the current file.
void emit_indexing_stage(IndexingHost& host, std::string_view stage);

}  // namespace app_lib::index_queue
