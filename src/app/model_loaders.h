// The loaders of the models that start-up loads and the model commands load
// again at run time: the text embedder, the image embedder and the image
// captioner, and the speech transcriber that start-up alone loads. The
// desktop program fills them; each runs on the blocking pool. A slot left
// empty means this build has no such model, and a load answers that it is not
// available.
// Start-up and the commands share the loads under way, so that a model loads
// once however many ask for it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/error.h"
#include "lib/load_record.h"
#include "lib/runtime.h"
#include "lib/shared_load.h"
#include "semantic/embedder/embedder.h"
#include "semantic/media_models.h"

namespace app_lib::app {

// What a job on the blocking pool gave, kept apart from the failure of the job
// itself (an exception), which the outer error holds.
template <typename T>
struct JobOutcome {
    Result<T> value;
};

// The reason a load failed, whether the job itself or the loader failed.
template <typename T>
std::optional<std::string> load_failure_text(const Result<JobOutcome<T>>& outcome) {
    if (!outcome) return outcome.error().message();
    if (!outcome->value) return outcome->value.error().message();
    return std::nullopt;
}

// One model's loads: the one under way (per model folder and device), shared
// by everyone who asks meanwhile, and how they went, for the model list.
template <typename T>
struct ModelLoad {
    SharedLoad<JobOutcome<T>> shared;
    LoadRecord record;
};

struct ModelLoads {
    ModelLoad<semantic::embedder::EmbedderHandle> text_embedder;
    ModelLoad<std::shared_ptr<semantic::ImageEmbedder>> image_embedder;
    ModelLoad<std::shared_ptr<semantic::ImageCaptioner>> captioner;
    ModelLoad<std::shared_ptr<semantic::SpeechTranscriber>> transcriber;
};

// Runs `load` as one job on the blocking pool and waits for it, sharing the
// job with everyone who asks for the same `key` of `loads` meanwhile.
template <typename T>
Result<JobOutcome<T>> shared_model_load(runtime::Runtime& runtime, ModelLoad<T>& loads,
                                        const std::string& key, std::function<Result<T>()> load) {
    return loads.shared.join_or_run(key, [&]() -> Result<JobOutcome<T>> {
        LoadRecord::Attempt attempt(loads.record);
        auto outcome =
            runtime.spawn_blocking([load = std::move(load)] { return JobOutcome<T>{load()}; })
                .get();
        attempt.end(load_failure_text(outcome));
        return outcome;
    });
}

struct ModelLoaders {
    // The custom model folder when one is given and not empty, else the default model.
    std::function<Result<semantic::embedder::Embedder>(
        const std::optional<std::string>& custom_folder, const std::filesystem::path& models_dir,
        bool force_cpu)>
        load_text_embedder;
    std::function<Result<std::shared_ptr<semantic::ImageEmbedder>>(
        const std::filesystem::path& models_dir, bool force_cpu)>
        load_image_embedder;
    std::function<Result<std::shared_ptr<semantic::ImageCaptioner>>(
        const std::filesystem::path& models_dir, bool force_cpu)>
        load_captioner;
    // No speech model is chosen: the program leaves this empty, and audio is
    // transcribed only in a build whose loaders provide one.
    std::function<Result<std::shared_ptr<semantic::SpeechTranscriber>>(
        const std::filesystem::path& models_dir, bool force_cpu)>
        load_transcriber;
};

// The text embedder's real loaders (downloads through the model hub client);
// no image or speech models.
ModelLoaders default_model_loaders();

}  // namespace app_lib::app
