// Changing the text embedder at run time: placing a loaded model everywhere it
// is used, and keeping the index consistent with it. Vectors of two models do
// not compare, so a model whose vectors would not fit the store is refused,
// and when another model than the one that made the stored vectors takes
// over, the index is marked for re-embedding instead of mixing the two.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "indexer/embedder/embedder.h"
#include "lib/error.h"

namespace app_lib::app {

// Which model made the vectors: the custom folder text when one is set and not
// empty, else the default model's repository id.
std::string text_model_identity(const std::optional<std::string>& custom_folder);

// Refuses an embedder whose output size differs from the text store's dimension.
Status check_fits_vector_store(AppState& state, const indexer::embedder::Embedder& embedder);

// The search engine (whose query cache is emptied), then the pipeline, then the
// state's slot; one lock at a time.
void install_text_embedder(AppState& state, const indexer::embedder::EmbedderHandle& embedder);

// Records `identity` as the model of the index's vectors (setting
// `embedding_model`; none stored means the default model). When it differs
// from the one recorded: every content hash is forgotten, the text vectors are
// dropped (and the emptied store saved), every enabled folder is marked as
// interrupted, so that a restart resumes it, and queued for indexing.
void reembed_if_model_changed(AppHandle& app, std::string_view identity);

}  // namespace app_lib::app
