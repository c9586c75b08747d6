// The desktop program's own update service: asks the update endpoint's
// manifest whether a newer release exists, downloads its package with
// progress events, checks its minisign signature against the carried public
// key and replaces the program file in one rename, then restarts through a
// hook. The program's bridge exposes it to the pages as "shell:update_check",
// "shell:update_install" and "shell:restart".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "hub/download_budget.h"
#include "hub/http_client.h"
#include "lib/error.h"

namespace app_lib::shell {

struct UpdaterConfig {
    std::string endpoint;    // base address, e.g. "https://updates.example.org"
    std::string public_key;  // minisign public key text
    std::string channel = "stable";
    std::string platform = "linux-x86_64";
    std::string current_version;
    std::filesystem::path program;  // the file replaced by an install
    hub::TransferLimits limits{};
    // A package larger than any release of the program is refused, with or
    // without a size in the manifest, and so is one that would fill the disk.
    hub::DownloadBudget space{.max_bytes = std::uint64_t{512} << 20};
};

// A newer release, as the manifest describes it.
struct UpdateOffer {
    std::string version;
    std::string current_version;
    std::string body;
    std::string url;
    std::string signature;
    std::optional<std::uint64_t> size;
};

struct DownloadEvent {
    enum class Kind { started, progress, finished };
    Kind kind = Kind::started;
    std::optional<std::uint64_t> content_length;  // started only
    std::uint64_t chunk_length = 0;               // progress only
};

using DownloadProgress = std::function<void(const DownloadEvent&)>;

// Starts the program again; the real one replaces the process.
class Restarter {
  public:
    virtual ~Restarter() = default;
    virtual Status restart(const std::filesystem::path& program) = 0;
};

class ExecRestarter final : public Restarter {
  public:
    Status restart(const std::filesystem::path& program) override;
};

// "1.10.0" > "1.9.2"; a pre-release ("2.0.0-beta.1") sorts before its release.
int compare_versions(const std::string& a, const std::string& b);

// The manifest's address: endpoint, "/update/manifest.json", and the
// form-encoded query channel, platform and version.
std::string manifest_url(const UpdaterConfig& config);

class Updater {
  public:
    Updater(UpdaterConfig config, Restarter& restarter);

    // The offer when the manifest names a newer version, else none.
    Result<std::optional<UpdateOffer>> check();

    // Installs the offer of the last check; the program file stays untouched
    // unless the whole package arrived and its signature holds.
    Status install(const DownloadProgress& progress);

    Status restart();

  private:
    Status install_offer(const UpdateOffer& offer, const DownloadProgress& progress);

    UpdaterConfig config_;
    Restarter& restarter_;
    std::mutex mutex_;
    std::optional<UpdateOffer> offer_;
    bool installing_ = false;
};

}  // namespace app_lib::shell
