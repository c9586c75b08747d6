// The model download client: a repository id, a revision and a file name become
// a file in the local hub-layout cache (see cache_layout.h), downloaded from the
// model download endpoint when it is not cached yet. A cached file is served
// without contacting the endpoint, so a model downloaded once loads offline.
// Every model loader builds its own client per load and may run on any thread;
// loads of the same file at once share one download.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace app_lib::hub {

// Overrides the built-in endpoint (tests, air-gapped installs with a mirror).
inline constexpr const char* kEndpointEnvVar = "QUILLSTONE_MODEL_ENDPOINT";
inline constexpr std::string_view kDefaultEndpoint = "https://huggingface.co";

class ModelHubApi {
  public:
    const std::string& endpoint() const { return endpoint_; }
    const std::filesystem::path& cache_dir() const { return cache_dir_; }

  private:
    friend Result<ModelHubApi> build_model_hub_api(std::optional<std::filesystem::path>,
                                                   std::optional<std::string>);
    ModelHubApi(std::string endpoint, std::filesystem::path cache_dir)
        : endpoint_(std::move(endpoint)), cache_dir_(std::move(cache_dir)) {}

    std::string endpoint_;
    std::filesystem::path cache_dir_;
};

// `cache_dir`: the models folder (default: `models` in the application data
// folder). `endpoint`: default QUILLSTONE_MODEL_ENDPOINT when set, else the
// built-in address; it must be an http:// or https:// address.
Result<ModelHubApi> build_model_hub_api(std::optional<std::filesystem::path> cache_dir,
                                        std::optional<std::string> endpoint = std::nullopt);

// The local path of `file_name` of `repo_id` at `revision` (a branch such as
// "main" or a reference such as "refs/pr/15"): the cached file when the
// revision's ref names a snapshot that holds it, else downloaded first.
Result<std::filesystem::path> fetch_model_file(const ModelHubApi& api, std::string_view repo_id,
                                               std::string_view revision,
                                               std::string_view file_name);

}  // namespace app_lib::hub
