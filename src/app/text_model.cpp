#include "app/text_model.h"

#include "db/indexing_queries.h"
#include "indexer/text_embedder.h"
#include "lib/log.h"

namespace app_lib::app {

namespace {

constexpr std::string_view kModelSetting = "embedding_model";
constexpr std::string_view kLogTarget = "app_lib::app";

void drop_text_vectors(AppState& state) {
    state.vector_store->write([](indexer::vector_store::VectorStore& store) {
        store = indexer::vector_store::VectorStore(store.dimension());
    });
    std::optional<std::filesystem::path> path = state.pipeline->lock()->vectors_path;
    if (!path) return;
    if (auto saved = state.vector_store->save(*path, state.vectors_key); !saved) {
        log::warn(kLogTarget,
                  "Failed to save the emptied text vectors: " + saved.error().message());
    }
}

void requeue_folders(AppHandle& app) {
    db::Database& db = *app.state().db;
    auto folders = db.list_folders();
    if (!folders) {
        log::warn(kLogTarget,
                  "Failed to list folders for re-embedding: " + folders.error().message());
        return;
    }
    for (const db::FolderRow& folder : *folders) {
        if (!folder.enabled) continue;
        (void)db.set_folder_indexing_in_progress(folder.path, true);
        app.state().index_queue->enqueue_folder(app, folder.path);
    }
}

}  // namespace

std::string text_model_identity(const std::optional<std::string>& custom_folder) {
    if (custom_folder && !custom_folder->empty()) return *custom_folder;
    return std::string(indexer::embedder::kDefaultModelRepo);
}

Status check_fits_vector_store(AppState& state, const indexer::embedder::Embedder& embedder) {
    const std::size_t dimension = state.vector_store->read(
        [](const indexer::vector_store::VectorStore& store) { return store.dimension(); });
    return indexer::embedder::check_embedder_dimension(embedder, dimension);
}

void install_text_embedder(AppState& state, const indexer::embedder::EmbedderHandle& embedder) {
    state.search_engine->reset_query_embedder(indexer::loaded_text_embedder(embedder));
    state.pipeline->lock()->embedder = indexer::loaded_text_embedder(embedder);
    *state.embedder->lock() = embedder;
}

void reembed_if_model_changed(AppHandle& app, std::string_view identity) {
    db::Database& db = *app.state().db;
    auto recorded = db.get_setting(kModelSetting);
    if (!recorded) return;  // unreadable: leave the index as it is
    const std::string previous = recorded->value_or(text_model_identity(std::nullopt));
    if (previous == identity) return;
    if (auto stored = db.set_setting(kModelSetting, identity); !stored) return;
    log::info(kLogTarget, fmt::format("Text model changed from {} to {}; re-embedding the index",
                                      previous, identity));
    if (auto cleared = db::clear_content_hashes(db); !cleared) {
        log::warn(kLogTarget,
                  "Failed to mark files for re-embedding: " + cleared.error().message());
    }
    drop_text_vectors(app.state());
    requeue_folders(app);
}

}  // namespace app_lib::app
