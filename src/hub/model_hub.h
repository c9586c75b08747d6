// The model download client: a repository id, a revision and a file name become
// a file in the local hub-layout cache (see cache_layout.h), downloaded from the
// model download endpoint when it is not cached yet. A cached file is served
// without contacting the endpoint, so a model downloaded once loads offline.
// Every model loader builds its own client per load and may run on any thread;
// loads of the same file at once share one download.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "hub/download_budget.h"
#include "hub/http_client.h"
#include "lib/error.h"

namespace app_lib::hub {

// Overrides the built-in endpoint (tests, air-gapped installs with a mirror).
inline constexpr const char* kEndpointEnvVar = "QUILLSTONE_MODEL_ENDPOINT";
inline constexpr std::string_view kDefaultEndpoint = "https://huggingface.co";

// How long downloads may take, so that a server that trickles cannot hold a
// download, and the lock that other loaders of the file wait for, for long;
// and how much they may write.
struct DownloadLimits {
    std::chrono::seconds connect_timeout{30};
    // A transfer averaging fewer bytes per second over `stall_window` fails.
    std::uint64_t minimum_rate = 4 * 1024;
    std::chrono::seconds stall_window{30};
    // A download must end within `deadline_floor` plus its announced size at
    // `deadline_rate`; the floor alone bounds a request for a file's headers.
    std::chrono::milliseconds deadline_floor{std::chrono::minutes(1)};
    std::uint64_t deadline_rate = 64 * 1024;
    // No model file is larger: a server that announces or sends more is
    // refused, and no download leaves the disk full.
    DownloadBudget space{.max_bytes = std::uint64_t{16} << 30};

    TransferLimits for_headers() const;
    // No overall deadline when the size is unknown.
    TransferLimits for_download(std::optional<std::uint64_t> bytes) const;
    // How long a loader waits for another one's download of a file of `bytes`:
    // that download's own deadline, and the floor again to check and place it.
    std::chrono::milliseconds lock_wait(std::optional<std::uint64_t> bytes) const;
};

class ModelHubApi {
  public:
    const std::string& endpoint() const { return endpoint_; }
    const std::filesystem::path& cache_dir() const { return cache_dir_; }
    const DownloadLimits& limits() const { return limits_; }

  private:
    friend Result<ModelHubApi> build_model_hub_api(std::optional<std::filesystem::path>,
                                                   std::optional<std::string>, DownloadLimits);
    ModelHubApi(std::string endpoint, std::filesystem::path cache_dir, DownloadLimits limits)
        : endpoint_(std::move(endpoint)), cache_dir_(std::move(cache_dir)), limits_(limits) {}

    std::string endpoint_;
    std::filesystem::path cache_dir_;
    DownloadLimits limits_;
};

// `cache_dir`: the models folder (default: `models` in the application data
// folder). `endpoint`: default QUILLSTONE_MODEL_ENDPOINT when set, else the
// built-in address; it must be an http:// or https:// address.
Result<ModelHubApi> build_model_hub_api(std::optional<std::filesystem::path> cache_dir,
                                        std::optional<std::string> endpoint = std::nullopt,
                                        DownloadLimits limits = {});

// The local path of `file_name` of `repo_id` at `revision` (a branch such as
// "main" or a reference such as "refs/pr/15"): the cached file when the
// revision's ref names a snapshot that holds it, else downloaded first.
Result<std::filesystem::path> fetch_model_file(const ModelHubApi& api, std::string_view repo_id,
                                               std::string_view revision,
                                               std::string_view file_name);

}  // namespace app_lib::hub
