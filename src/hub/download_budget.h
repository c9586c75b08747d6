// What one download may write: no more than a cap (whatever size the server
// announces or, announcing none, sends), and never so much that the disk it
// writes to runs full. Used by the model downloads and the updater's package
// download.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "lib/error.h"

namespace app_lib::hub {

using FreeSpaceProbe = std::function<Result<std::uint64_t>(const std::filesystem::path&)>;

struct DownloadBudget {
    std::uint64_t max_bytes = 0;
    // Left free on the disk after the download, for everything else the machine does.
    std::uint64_t keep_free_bytes = std::uint64_t{512} << 20;
    // How often, in bytes written, the free space is looked at again.
    std::uint64_t recheck_every = std::uint64_t{64} << 20;
    FreeSpaceProbe free_space{};  // the file system's answer when empty
};

class DownloadAllowance {
  public:
    // Refuses an announced size above the cap, and one that would not fit on
    // the disk of `folder` (`have` bytes of it being there already). `what`
    // names the download in the errors.
    static Result<DownloadAllowance> start(const DownloadBudget& budget,
                                           const std::filesystem::path& folder,
                                           std::optional<std::uint64_t> announced,
                                           std::uint64_t have, std::string what);

    // Admits the next `bytes` of the body, or fails once the body would pass
    // the cap or the disk is about to run full.
    Status admit(std::uint64_t bytes);
    // The body starts over at `offset` (a server that ignored the range).
    void rewind(std::uint64_t offset) { written_ = offset; }

  private:
    DownloadAllowance(const DownloadBudget& budget, std::filesystem::path folder,
                      std::uint64_t written, std::string what);
    Status check_free_space(std::uint64_t still_to_come);

    DownloadBudget budget_;
    std::filesystem::path folder_;
    std::uint64_t written_;
    std::uint64_t next_check_;
    std::string what_;
};

}  // namespace app_lib::hub
