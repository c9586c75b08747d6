/*
 * Loads the text embedder, installs it where it is used and keeps the stored vectors consistent
 * with it. Vectors are valid for one model only, so two checks guard them: the dimension, which
 * must match the store, and the model's identity, which is kept in a setting. When either differs
 * the store is emptied, and the vector fill is asked to embed the texts again.
 */
#include "app/text_model.h"

#include "index_queue/folder_completion.h"
#include "index_queue/vector_fill.h"
#include "lib/log.h"
#include "semantic/text_embedder.h"

namespace app_lib::app {

namespace {

constexpr std::string_view kModelSetting = "embedding_model";
constexpr std::string_view kLogTarget = "app_lib::app";

// Swaps in an empty store of the same dimension and then saves it. A failed save is only logged;
// the store in memory is empty by then.
void drop_text_vectors(AppState& state) {
    state.pipeline->vector_store->write([](semantic::vector_store::VectorStore& store) {
        store = semantic::vector_store::VectorStore(store.dimension());
    });
    if (auto saved = state.pipeline->vector_store->save(); !saved) {
        log::warn(kLogTarget,
                  "Failed to save the emptied text vectors: " + saved.error().message());
    }
}

}  // namespace

Result<JobOutcome<semantic::embedder::EmbedderHandle>> load_text_embedder_shared(
    AppHandle& app, const ModelLoaders& loaders, const std::optional<std::string>& custom_folder,
    const std::filesystem::path& models_dir, bool force_cpu) {
    // A local object, so it spans the whole shared load and ends on success and failure alike.
    const index_queue::TextEmbedderLoad loading(app.state().pipeline->text_embedder_loads,
                                                app.state().index_queue);
    // Requests that differ in folder or device get different keys: "/models/a" on the CPU gives
    // "/models/a|true", the default model with the GPU allowed "|false".
    const std::string key = fmt::format("{}|{}", custom_folder.value_or(""), force_cpu);
    return shared_model_load<semantic::embedder::EmbedderHandle>(
        app.runtime(), app.state().model_loads->text_embedder, key,
        [&]() -> Result<semantic::embedder::EmbedderHandle> {
            auto loaded = loaders.load_text_embedder(custom_folder, models_dir, force_cpu);
            if (!loaded) return fail(loaded.error());
            return semantic::embedder::make_embedder_handle(std::move(*loaded));
        });
}

std::string text_model_identity(const std::optional<std::string>& custom_folder) {
    // An empty folder and an unset one both stand for the default model.
    if (custom_folder && !custom_folder->empty()) return *custom_folder;
    return std::string(semantic::embedder::kDefaultModelRepo);
}

Status check_fits_vector_store(AppState& state, const semantic::embedder::Embedder& embedder) {
    const std::size_t dimension = state.pipeline->vector_store->read(
        [](const semantic::vector_store::VectorStore& store) { return store.dimension(); });
    return semantic::embedder::check_embedder_dimension(embedder, dimension);
}

void fit_vector_store_to_model(AppState& state, const semantic::embedder::Embedder& embedder) {
    // Yields the old dimension only when the store was restarted; no value means that it already
    // fitted.
    const auto had = state.pipeline->vector_store->restart_unless_of_dimension(embedder.dimension);
    if (!had) return;
    log::warn(
        kLogTarget,
        fmt::format("The text vectors do not fit the model's {} dimensions (the store's: {}); "
                    "re-embedding the index",
                    embedder.dimension, *had));
}

// Gives the search engine, the pipeline and the state the same handle, so they share one loaded
// model.
void install_text_embedder(AppState& state, const semantic::embedder::EmbedderHandle& embedder) {
    state.search_engine->reset_query_embedder(semantic::loaded_text_embedder(embedder));
    state.pipeline->embedder.set(semantic::loaded_text_embedder(embedder));
    *state.embedder->lock() = embedder;
}

void install_image_embedder(AppState& state,
                            const std::shared_ptr<semantic::ImageEmbedder>& embedder) {
    state.search_engine->set_image_embedder(embedder);
    state.pipeline->clip_embedder.set(embedder);
}

void align_vectors_with_model(AppHandle& app, std::string_view identity) {
    db::Database& db = *app.state().db;
    auto recorded = db.get_setting(kModelSetting);
    if (!recorded) return;  // unreadable: leave the index as it is
    // With nothing recorded, the vectors are taken to come from the default model: loading the
    // default keeps them, loading "/models/a" drops them.
    const std::string previous = recorded->value_or(text_model_identity(std::nullopt));
    if (previous != identity) {
        // Vectors are dropped only once the new identity is stored; otherwise the mismatch would
        // be found again at the next start and the whole index embedded anew.
        if (auto stored = db.set_setting(kModelSetting, identity); !stored) return;
        log::info(kLogTarget,
                  fmt::format("Text model changed from {} to {}; re-embedding the index", previous,
                              identity));
        drop_text_vectors(app.state());
    }
    // Requested for an unchanged model too, since texts may have been indexed without vectors
    // before it was installed.
    app.state().vector_fill->request();
}

}  // namespace app_lib::app
