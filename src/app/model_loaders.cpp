/*
 * Supplies a loader table in which only the text embedder works; its lambda puts the models folder
 * first, as reload_embedder expects, and the other slots stay empty.
 */
#include "app/model_loaders.h"

namespace app_lib::app {

ModelLoaders default_model_loaders() {
    return ModelLoaders{
        .load_text_embedder =
            [](const std::optional<std::string>& custom_folder,
               const std::filesystem::path& models_dir, bool force_cpu) {
                return semantic::embedder::reload_embedder(models_dir, custom_folder, force_cpu);
            },
        .load_image_embedder = nullptr,
        .load_captioner = nullptr,
        .load_transcriber = nullptr,
    };
}

}  // namespace app_lib::app
