// The models of the program's download as every user has them, with random
// weights: the text embedder at its default shape and the cross-encoder in
// its published layout, scaled down so that a rerank of every query stays
// quick, both served by a loopback hub under their repository ids and loaded
// through the program's own download client and loaders.
#pragma once

#include <filesystem>

#include "lib/error.h"
#include "semantic/embedder/embedder.h"
#include "support/hub_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace app_lib::test::retrieval {

class PublishedModelHub {
  public:
    PublishedModelHub();

    // Downloads the text embedder into `models_dir` and loads it on the processor.
    Result<semantic::embedder::EmbedderHandle> load_text_embedder(
        const std::filesystem::path& models_dir) const;

  private:
    TempDir embedder_files_, reranker_files_;
    HubServer server_;
    ScopedEnv endpoint_;
};

}  // namespace app_lib::test::retrieval
