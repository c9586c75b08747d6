// The passes over chunks without vectors (indexer/missing_vectors.h) as the
// application runs them: with the text embedder of the state's slot, the
// shared claims and the text vector file. Run after a text embedder is
// installed and after a folder run, a watcher batch or a sweep.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "indexer/missing_vectors.h"

namespace app_lib::index_queue {

class IndexingHost;
struct IndexingHandles;

// The text embedder of the state's slot; none while no model is loaded.
std::shared_ptr<semantic::TextEmbedder> current_text_embedder(IndexingHandles& state);

// A pass on this thread; none, and nothing done, while no text embedder is
// loaded. Failures are logged.
std::optional<indexer::FillOutcome> fill_missing_vectors_now(IndexingHost& app);

// Passes asked for as tasks of their own: one runs at a time, and asking while
// it runs makes it run once more when it ends.
class VectorFillRequests {
  public:
    void request(IndexingHost& app);

  private:
    std::atomic<bool> running_{false};
    std::atomic<bool> again_{false};
};

// Asks the state's requests for a pass.
void request_vector_fill(IndexingHost& app);

}  // namespace app_lib::index_queue
