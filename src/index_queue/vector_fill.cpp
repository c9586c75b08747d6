#include "index_queue/vector_fill.h"

#include "index_queue/indexing_host.h"
#include "lib/log.h"

namespace app_lib::index_queue {

std::shared_ptr<semantic::TextEmbedder> current_text_embedder(IndexingHandles& state) {
    if (!state.embedder) return nullptr;
    auto loaded = state.embedder->lock();
    if (loaded.poisoned() || !*loaded) return nullptr;
    return semantic::loaded_text_embedder(**loaded);
}

std::optional<indexer::FillOutcome> fill_missing_vectors_now(IndexingHost& app) {
    IndexingHandles& state = app.indexing();
    auto embedder = current_text_embedder(state);
    if (!embedder) return std::nullopt;
    auto outcome =
        indexer::fill_missing_vectors({.db = state.db,
                                       .store = state.vector_store,
                                       .embedder = std::move(embedder),
                                       .claims = state.vector_claims,
                                       .runtime = &app.runtime(),
                                       .vectors_path = state.app_data_dir / "vectors.bin",
                                       .vectors_key = state.vectors_key});
    if (!outcome) {
        log::warn("app_lib::indexer", outcome.error().message());
        return std::nullopt;
    }
    return *outcome;
}

void VectorFillRequests::request(IndexingHost& app) {
    again_.store(true);
    if (running_.exchange(true)) return;  // the running pass sees `again_`
    app.runtime().spawn([this, &app] {
        do {
            while (again_.exchange(false)) (void)fill_missing_vectors_now(app);
            running_.store(false);
            // A request between the last pass and the store above found it still running.
        } while (again_.load() && !running_.exchange(true));
    });
}

void request_vector_fill(IndexingHost& app) {
    app.indexing().vector_fills->request(app);
}

}  // namespace app_lib::index_queue
