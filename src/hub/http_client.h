// The HTTP requests of the model download client, over libcurl: HTTP and HTTPS
// only, certificates and host names checked, and every request bounded in time
// (connection, minimum rate, overall deadline). Knows nothing of the hub or its cache.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace app_lib::hub {

// Initialises libcurl once per process; later calls return the first outcome.
Status init_http();

// How long one request may take.
struct TransferLimits {
    std::chrono::seconds connect_timeout{30};
    // Fails when fewer bytes than this arrive per second, averaged over `stall_window`.
    std::uint64_t minimum_rate = 0;
    std::chrono::seconds stall_window{60};
    // The whole request, connection included; none for no limit.
    std::optional<std::chrono::milliseconds> deadline;
};

struct ResponseHead {
    long status = 0;
    std::map<std::string, std::string> headers;  // names lower-cased

    std::optional<std::string> header(std::string_view lower_case_name) const;
};

// Asks for the first byte of `url` (Range "bytes=0-0") without following a
// redirect and returns the reply's status and headers; the body is not read.
Result<ResponseHead> request_first_byte(const std::string& url, const TransferLimits& limits);

struct BodySink {
    // Called before the first byte of the body with the offset it starts at: the
    // requested offset when the server honoured the range, 0 when it sent it all.
    std::function<Status(std::uint64_t start)> begin;
    std::function<Status(std::string_view bytes)> write;
};

// GETs `url` from byte `offset` on (a ranged request when offset > 0), following
// redirects, and hands the body to `sink`. An HTTP error status fails; so does
// an error returned by the sink, which stops the transfer.
Status download(const std::string& url, std::uint64_t offset, const BodySink& sink,
                const TransferLimits& limits);

// `location` (relative or absolute) resolved against `base`.
Result<std::string> resolve_url(const std::string& base, const std::string& location);

}  // namespace app_lib::hub
