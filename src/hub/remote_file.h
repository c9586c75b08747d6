// What the download endpoint says about one file of a repository: the commit
// its revision resolves to, the content hash, the size and where the bytes are.
// Header values become cache paths, so they are checked here before any use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "hub/http_client.h"
#include "lib/error.h"

namespace app_lib::hub {

struct RemoteFile {
    std::string commit;                 // 40 hexadecimal digits
    std::string hash;                   // hexadecimal; a SHA-256 for large files
    std::optional<std::uint64_t> size;  // unknown when the endpoint does not say
    std::string content_url;            // where the bytes are downloaded from
};

// Asks `resolve_url` for the first byte without following redirects; a relative
// redirect (a renamed repository) is followed, an absolute one names where the
// content lives while the hashes come from the redirect itself.
Result<RemoteFile> fetch_remote_file(std::string resolve_url, const TransferLimits& limits);

}  // namespace app_lib::hub
