// The passes over chunks without vectors (indexer/missing_vectors.h) as the
// application runs them: with the text embedder of the state's slot, the
// shared claims and the text vector file. Run after a text embedder is
// installed and after a folder run, a watcher batch or a sweep.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "indexer/missing_vectors.h"

namespace app_lib::app {
class AppHandle;
struct AppState;
}  // namespace app_lib::app

namespace app_lib::index_queue {

// The text embedder of the state's slot; none while no model is loaded.
std::shared_ptr<indexer::TextEmbedder> current_text_embedder(app::AppState& state);

// A pass on this thread; none, and nothing done, while no text embedder is
// loaded. Failures are logged.
std::optional<indexer::FillOutcome> fill_missing_vectors_now(app::AppHandle& app);

// Passes asked for as tasks of their own: one runs at a time, and asking while
// it runs makes it run once more when it ends.
class VectorFillRequests {
  public:
    void request(app::AppHandle& app);

  private:
    std::atomic<bool> running_{false};
    std::atomic<bool> again_{false};
};

// Asks the state's requests for a pass.
void request_vector_fill(app::AppHandle& app);

}  // namespace app_lib::index_queue
