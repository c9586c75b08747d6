// Changing the models at run time: placing a loaded model everywhere it is
// used, and keeping the index consistent with the text embedder. Vectors of two models do
// not compare, so a model whose vectors would not fit the store is refused,
// and when another model than the one that made the stored vectors takes
// over, the index is marked for re-embedding instead of mixing the two.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "app/model_loaders.h"
#include "lib/error.h"
#include "semantic/embedder/embedder.h"

namespace app_lib::app {

// Loads the text embedder of `custom_folder` (none: the default model) with
// `loaders` as one job on the blocking pool, shared with everyone who asks for
// the same model and device meanwhile. The outer error is the job's failure.
Result<JobOutcome<semantic::embedder::EmbedderHandle>> load_text_embedder_shared(
    AppHandle& app, const ModelLoaders& loaders, const std::optional<std::string>& custom_folder,
    const std::filesystem::path& models_dir, bool force_cpu);

// Which model made the vectors: the custom folder text when one is set and not
// empty, else the default model's repository id.
std::string text_model_identity(const std::optional<std::string>& custom_folder);

// Refuses an embedder whose output size differs from the text store's dimension.
Status check_fits_vector_store(AppState& state, const semantic::embedder::Embedder& embedder);

// For the model the index is kept for: text vectors that are not of its output
// size (another program's or another model's) can be neither searched nor
// added to, so the store starts empty at the model's size, its file kept aside,
// and the vector fill that follows the install re-embeds every chunk.
void fit_vector_store_to_model(AppState& state, const semantic::embedder::Embedder& embedder);

// The search engine (whose query cache is emptied), then the pipeline, then the
// state's slot; one lock at a time, none of them waiting for a folder run.
void install_text_embedder(AppState& state, const semantic::embedder::EmbedderHandle& embedder);
// The same for the image embedder: the search engine, the pipeline, the slot.
void install_image_embedder(AppState& state,
                            const std::shared_ptr<semantic::ImageEmbedder>& embedder);

// Records `identity` as the model of the index's vectors (setting
// `embedding_model`; none stored means the default model). When it differs
// from the one recorded, the text vectors are dropped (and the emptied store
// saved): vectors of two models do not compare. Then, either way, a pass gives
// every stored chunk without a vector one from the installed model.
void align_vectors_with_model(AppHandle& app, std::string_view identity);

}  // namespace app_lib::app
