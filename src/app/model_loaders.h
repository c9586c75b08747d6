// The loaders of the models that the model commands load again at run time:
// the text embedder, the image embedder and the image captioner. The desktop
// program fills them; each runs on the blocking pool. A slot left empty means
// this build has no such model, and a load answers that it is not available.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "indexer/embedder/embedder.h"
#include "indexer/media_models.h"
#include "lib/error.h"

namespace app_lib::app {

struct ModelLoaders {
    // The custom model folder when one is given and not empty, else the default model.
    std::function<Result<indexer::embedder::Embedder>(
        const std::optional<std::string>& custom_folder, const std::filesystem::path& models_dir,
        bool force_cpu)>
        load_text_embedder;
    std::function<Result<std::shared_ptr<indexer::ImageEmbedder>>(
        const std::filesystem::path& models_dir, bool force_cpu)>
        load_image_embedder;
    std::function<Result<std::shared_ptr<indexer::ImageCaptioner>>(
        const std::filesystem::path& models_dir, bool force_cpu)>
        load_captioner;
};

// The text embedder's real loaders (downloads through the model hub client);
// no image models.
ModelLoaders default_model_loaders();

}  // namespace app_lib::app
