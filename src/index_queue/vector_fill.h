// The pass over chunks without vectors (indexer/missing_vectors.h) as the
// application runs it: with the text embedder of the pipeline's slot, the
// shared claims and the text vector file, reported as `indexing-progress`
// ("embedding" with its counts, rate and time left, then "complete"), obeying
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

#include "indexer/missing_vectors.h"

namespace app_lib::index_queue {

class IndexingHost;
struct IndexingHandles;

// The text embedder of the pipeline's slot; none while no model is loaded.
std::shared_ptr<semantic::TextEmbedder> current_text_embedder(IndexingHandles& state);

// A pass on this thread; none, and nothing done, while no text embedder is
// loaded. Failures are logged. The folders waiting for vectors are settled
// after it.
std::optional<indexer::FillOutcome> fill_missing_vectors_now(IndexingHost& app);

// Passes asked for as tasks of their own: one runs at a time, and asking while
// it runs makes it run once more when it ends.
class VectorFillRequests {
  public:
    void request(IndexingHost& app);
    // A pass ended before its last batch (held back, or stopped).
    void note_held_back() { held_back_.store(true); }
    // For the queue worker when idle: a pass that was held back runs again
    // once it may.
    void resume_held_back(IndexingHost& app);

  private:
    std::atomic<bool> running_{false};
    std::atomic<bool> again_{false};
    std::atomic<bool> held_back_{false};
};

// Asks the state's requests for a pass.
void request_vector_fill(IndexingHost& app);

}  // namespace app_lib::index_queue
