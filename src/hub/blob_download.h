// Downloads one blob of the cache: the bytes go to "{blob}.part" (resumed from
// its length on a later attempt when the size is known), are checked against
// the announced size as they arrive and then against the content hash (a
// SHA-256, or the git blob id of a small file), and only then renamed to the
// blob. A partial or corrupt blob is never left under the blob's name. The
// body must keep within the budget: its cap and the disk's free space. The
// caller holds the blob's lock.
#pragma once

#include <filesystem>
#include <string_view>

#include "hub/download_budget.h"
#include "hub/http_client.h"
#include "hub/remote_file.h"
#include "lib/error.h"

namespace app_lib::hub {

// `label` names the file on the console progress bar.
Status download_blob(const RemoteFile& remote, const std::filesystem::path& blob,
                     std::string_view label, const TransferLimits& limits,
                     const DownloadBudget& budget);

}  // namespace app_lib::hub
