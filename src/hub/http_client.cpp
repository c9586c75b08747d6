/*
 * Performs two kinds of GET over libcurl: a probe for the reply's head and a full or ranged
 * download into a sink. Both take a handle from make_easy, which sets the shared options and ties
 * the handle to a Transfer on the caller's stack, and then run it through perform, which turns
 * libcurl's result into a Status. During the transfer on_header collects the headers, so they are
 * in place when the first body bytes arrive. A body callback cannot pass an error through libcurl,
 * so it leaves its outcome in the Transfer and aborts.
 */
#include "hub/http_client.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace app_lib::hub {
namespace {

constexpr const char* kUserAgent = "Quillstone-model-client/0.1";

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

std::string lower(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 may be.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Returns a view into the same characters, so the result lives no longer than the text passed in.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// State of one transfer shared with the libcurl callbacks.
struct Transfer {
    // Borrowed for the callbacks and perform; the Easy returned by make_easy owns the handle.
    CURL* curl = nullptr;
    ResponseHead head;
    char error_buffer[CURL_ERROR_SIZE] = {};
    // Set when a callback stopped the transfer on purpose (or with an error of its own).
    bool stopped = false;
    // Stays a success unless the sink refuses something; perform returns it ahead of libcurl's own
    // code.
    Status sink_status;
};

// libcurl calls this with one complete header line at a time. "Content-Range: bytes 0-0/500" is
// stored as "content-range" with the value "bytes 0-0/500"; a repeated name keeps its last value.
// The blank line that ends the headers has no colon and is passed over.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        transfer.head.headers.clear();  // a new response after a followed redirect
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        transfer.head.headers[lower(trim(line.substr(0, colon)))] =
            std::string(trim(line.substr(colon + 1)));
    }
    // Returning another number than was handed in would make libcurl abort the transfer.
    return size * count;
}

// Sets up what both requests share. The handle keeps the addresses of `transfer` and its error
// buffer, so `transfer` must neither move nor die before the handle; both callers declare it
// first, so it is destroyed last.
Result<Easy> make_easy(const std::string& url, const TransferLimits& limits, Transfer& transfer) {
    if (auto init = init_http(); !init) return fail(init.error());
    Easy curl(curl_easy_init());
    if (!curl) return fail("cannot create an HTTP request");
    CURL* c = curl.get();
    transfer.curl = c;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
    // Keeps libcurl from using signals for its timeouts, which is not sound in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // The same restriction for redirect targets, so that a server cannot send the client on to
    // another scheme.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_timeout.count()));
    // A limit of 0 would switch the stall check off, so a `minimum_rate` of 0 becomes 1 byte/s and
    // a silent connection still ends.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(std::max<std::uint64_t>(limits.minimum_rate, 1)));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_window.count()));
    if (limits.deadline) {
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.deadline->count()));
    }
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, transfer.error_buffer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    return curl;
}

// Rounds to the nearest second: 1'499'999 gives 1 and 1'500'000 gives 2.
std::int64_t whole_seconds(curl_off_t microseconds) {
    return static_cast<std::int64_t>((microseconds + 500'000) / 1'000'000);
}

// What a transfer that ran out of time got before it was given up, and how
// long it was waited for: the reason a user reads when a server stalls.
std::string timeout_reason(CURL* curl, const TransferLimits& limits) {
    curl_off_t total = 0, connected = 0, body = 0;
    long headers = 0;
    curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &total);
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected);
    curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &body);
    curl_easy_getinfo(curl, CURLINFO_HEADER_SIZE, &headers);
    const std::int64_t waited = whole_seconds(total);
    // The tests go from the earliest phase to the latest, because each message presumes that the
    // phase before it was reached. A connect time of 0 means that no connection was made.
    if (connected == 0) return fmt::format("no connection to the server within {} s", waited);
    if (body == 0 && headers == 0) return fmt::format("the server sent nothing for {} s", waited);
    if (limits.deadline && std::chrono::microseconds(total) >= *limits.deadline) {
        return fmt::format("the transfer did not finish within {} s ({} bytes received)", waited,
                           body);
    }
    // Connected, some data received and the deadline not reached: what remains is the low-speed
    // limit.
    return fmt::format(
        "the transfer stalled after {} bytes: under {} bytes/s for {} s ({} s waited in all)", body,
        std::max<std::uint64_t>(limits.minimum_rate, 1), limits.stall_window.count(), waited);
}

// Runs the request; a stop by one of our callbacks is no transport error.
Status perform(const std::string& url, Transfer& transfer, const TransferLimits& limits) {
    CURLcode code = curl_easy_perform(transfer.curl);
    // Goes first because libcurl knows a sink failure just as a write error, while this status
    // holds the actual reason.
    if (!transfer.sink_status) return transfer.sink_status;
    // A callback that takes fewer bytes than offered ends the transfer with CURLE_WRITE_ERROR.
    // With `stopped` set and no sink error that was the plan, and the head is complete.
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && transfer.stopped)) {
        curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &transfer.head.status);
        return {};
    }
    // Arises when CURLOPT_FAILONERROR is set, as in download; request_first_byte leaves it off and
    // hands error statuses to its caller.
    if (code == CURLE_HTTP_RETURNED_ERROR) {
        long status = 0;
        curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
        return fail("request to {} failed: HTTP status {}", url, status);
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
        return fail("request to {} failed: {}", url, timeout_reason(transfer.curl, limits));
    }
    // libcurl does not fill the buffer for every error, so the generic text for the code stands
    // in.
    std::string detail =
        transfer.error_buffer[0] ? transfer.error_buffer : curl_easy_strerror(code);
    return fail("request to {} failed: {}", url, detail);
}

// Start offset of a 206 reply from its "Content-Range: bytes a-b/total".
Result<std::uint64_t> range_start(const ResponseHead& head) {
    auto range = head.header("content-range");
    std::uint64_t start = 0;
    if (!range || std::sscanf(range->c_str(), "bytes %" SCNu64 "-", &start) != 1) {
        return fail("partial reply without a valid Content-Range");
    }
    return start;
}

}  // namespace

Status init_http() {
    // A function-local static is initialised once even when threads arrive together: the others
    // wait for the first and then read its result.
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) return fail("cannot initialise libcurl: {}", curl_easy_strerror(code));
    return {};
}

std::optional<std::string> ResponseHead::header(std::string_view lower_case_name) const {
    // The lookup does not lower the name itself, so a caller that passes "ETag" finds nothing.
    auto found = headers.find(std::string(lower_case_name));
    if (found == headers.end()) return std::nullopt;
    return found->second;
}

Result<ResponseHead> request_first_byte(const std::string& url, const TransferLimits& limits) {
    Transfer transfer;
    auto curl = make_easy(url, limits, transfer);
    if (!curl) return fail(curl.error());
    curl_easy_setopt(curl->get(), CURLOPT_RANGE, "0-0");
    // The caller gets the redirect's own status and headers and decides for itself where to go
    // next.
    curl_easy_setopt(curl->get(), CURLOPT_FOLLOWLOCATION, 0L);
    // Only the head matters: stop at the first body byte, so a server that
    // ignores the range does not send a whole model.
    curl_easy_setopt(
        curl->get(), CURLOPT_WRITEFUNCTION, +[](char*, size_t, size_t, void* user) -> size_t {
            // Tells perform that the write error caused by returning 0 is intended.
            static_cast<Transfer*>(user)->stopped = true;
            return 0;
        });
    curl_easy_setopt(curl->get(), CURLOPT_WRITEDATA, &transfer);
    if (auto done = perform(url, transfer, limits); !done) return fail(done.error());
    return std::move(transfer.head);
}

Status download(const std::string& url, std::uint64_t offset, const BodySink& sink,
                const TransferLimits& limits) {
    // Adds the sink to the shared state. on_header gets the base pointer from make_easy and the
    // write callback the derived one, and each casts back to the type it was given.
    struct DownloadTransfer : Transfer {
        const BodySink* sink = nullptr;
        bool begun = false;
    } transfer;
    transfer.sink = &sink;
    auto curl = make_easy(url, limits, transfer);
    if (!curl) return fail(curl.error());
    CURL* c = curl->get();
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // Statuses from 400 up fail before their body is delivered, so an error page never reaches the
    // sink as file content.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    // A plain Range header rather than libcurl's resume option, which refuses a
    // server that ignores the range; such a reply simply starts over from byte 0.
    std::string range = fmt::format("{}-", offset);
    // An offset of 500 sends "500-", everything from byte 500 to the end. Offset 0 sends no range
    // and asks for a plain whole-file reply.
    if (offset > 0) curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(
        c, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
            auto& t = *static_cast<DownloadTransfer*>(user);
            auto stop = [&](Status status) -> size_t {
                t.stopped = true;
                t.sink_status = std::move(status);
                return 0;
            };
            // Runs at the first body bytes, when the status and headers are those of the final
            // reply. After a request from 500, a 206 with "bytes 500-999/1000" begins the sink at
            // 500, while a 200 begins it at 0 and the sink must start over. The start comes from
            // the reply, not from the request, so the sink learns where the bytes really belong.
            if (!t.begun) {
                t.begun = true;
                curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.head.status);
                std::uint64_t start = 0;
                if (t.head.status == 206) {
                    auto parsed = range_start(t.head);
                    if (!parsed) return stop(fail(parsed.error()));
                    start = *parsed;
                }
                if (auto begun = t.sink->begin(start); !begun) return stop(std::move(begun));
            }
            if (auto written = t.sink->write({data, size * count}); !written)
                return stop(std::move(written));
            return size * count;
        });
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    if (auto done = perform(url, transfer, limits); !done) return done;
    // An empty body never reaches the write callback.
    if (!transfer.begun) return sink.begin(transfer.head.status == 206 ? offset : 0);
    return {};
}

Result<std::string> resolve_url(const std::string& base, const std::string& location) {
    if (auto init = init_http(); !init) return fail(init.error());
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    // Setting a URL on a handle that already holds one resolves it against that one, so `base`
    // must go in first: path "/a/b" with "c" gives "/a/c". An absolute `location` replaces the
    // base.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
        return fail("cannot resolve redirect location '{}' against {}", location, base);
    }
    char* joined = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &joined, 0) != CURLUE_OK) {
        return fail("cannot resolve redirect location '{}' against {}", location, base);
    }
    // `joined` is libcurl's allocation: it is copied and then released with curl_free, not with
    // delete or free.
    std::string result(joined);
    curl_free(joined);
    return result;
}

}  // namespace app_lib::hub
