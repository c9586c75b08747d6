// The pass over chunks without vectors (indexer/missing_vectors.h) as the
// application runs it: with the text embedder of the pipeline's slot, the
// shared claims and the text vector file, reported as `indexing-progress`
// ("embedding" with its counts, rate and time left, then "complete", or
// "error" with the cause when its vectors could not be saved: the folder
// completion then waits for a pass that saves them, which the queue worker
// asks for once the disk has room when it was full), obeying
// the indexing switch and the global active hours as a folder run does, and
// held back while the app mode is not `active` or a folder run is under way
// (a run gives its own folder's chunks their vectors). A held-back pass runs
// again when the queue worker is next idle. Asked for after a text embedder
// is installed, after a watcher batch or a sweep, and for a folder whose
// chunks wait for their vectors.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "db/database.h"
#include "index_queue/folder_completion.h"
#include "indexer/indexing_control.h"
#include "indexer/missing_vectors.h"
#include "indexer/pipeline.h"
#include "indexer/records.h"
#include "indexer/vector_claims.h"
#include "lib/clock.h"
#include "lib/poison_lock.h"
#include "lib/time.h"
#include "semantic/shared_vector_store.h"
#include "tasks/activity.h"
#include "tasks/app_mode.h"

namespace app_lib::index_queue {

class IndexingHost;

// What a pass reads beside the pipeline (its text embedder, store and claims).
struct VectorFillHandles {
    std::shared_ptr<indexer::IndexingPipeline> pipeline;
    std::shared_ptr<tasks::AppModeCell> app_mode;
    std::shared_ptr<tasks::Activity> activity;
    std::shared_ptr<FolderCompletion> completion;  // settled after each pass
};

// The passes of one application, built once in set-up and held by whoever
// asks for one. The host runs them and receives their reports; it outlives
// this, which its state holds.
class VectorFill {
  public:
    VectorFill(VectorFillHandles handles, IndexingHost& host)
        : handles_(std::move(handles)), host_(host) {}

    // A pass as a task of its own: one runs at a time, and asking while it
    // runs makes it run once more when it ends.
    void request();
    // For the queue worker when idle: a pass that was held back runs again
    // once it may. Returns when to look again: the opening of the global
    // active hours, while they hold back such a pass.
    std::optional<timefmt::TimePoint> resume_held_back(Clock& clock);
    // A pass on this thread; none, and nothing done, while no text embedder
    // is loaded. Failures are logged. The model's batch buffers are given
    // back and the folders waiting for vectors settled after it.
    std::optional<indexer::FillOutcome> fill_now();
    // Whether a pass has reported its work and not yet ended: its records
    // are then the ones that tell where indexing stands.
    bool reporting() const { return reporting_.load(); }

  private:
    // In `active` mode, with no folder run under way and no stop standing.
    bool may_fill_now() const;

    const VectorFillHandles handles_;
    IndexingHost& host_;
    std::atomic<bool> running_{false};
    std::atomic<bool> again_{false};
    std::atomic<bool> held_back_{false};  // a pass ended before its last batch
    std::atomic<bool> reporting_{false};
};

}  // namespace app_lib::index_queue
