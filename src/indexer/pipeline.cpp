/*
 * Loads the default text embedder and puts it into the pipeline's slot only once loading has
 * succeeded; a failed load returns its error and leaves the slot as it was.
 */
#include "indexer/pipeline.h"

#include "lib/log.h"

namespace app_lib::indexer {

Status init_indexing_pipeline(IndexingPipeline& pipeline, std::filesystem::path models_dir,
                              bool force_cpu) {
    log::info("app_lib::indexer", "Initializing embedding model...");
    auto loaded = semantic::embedder::load_default_embedder(models_dir, force_cpu);
    if (!loaded) return fail(loaded.error());
    pipeline.embedder->set(semantic::loaded_text_embedder(
        semantic::embedder::make_embedder_handle(std::move(*loaded))));
    log::info("app_lib::indexer", "Embedding model ready");
    return {};
}

}  // namespace app_lib::indexer
