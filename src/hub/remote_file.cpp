/*
 * Finds out what a file address stands for: its commit, content hash, size and the address that
 * serves its bytes. fetch_remote_file probes the address, follows relative redirects itself and
 * stops at the first direct reply or absolute redirect, whose headers remote_file_from checks and
 * turns into the result. The file's content is not downloaded here.
 */
#include "hub/remote_file.h"

#include <charconv>
#include <string_view>

#include "hub/cache_layout.h"

namespace app_lib::hub {
namespace {

constexpr int kMaxRelativeRedirects = 5;

bool is_relative_location(std::string_view location) {
    // A location starting with "//" keeps the scheme but names its own host, so it does not count
    // as relative.
    return location.find("://") == std::string_view::npos && !location.starts_with("//");
}

// An entity tag without its weak marker and quotes.
std::string bare_etag(std::string_view etag) {
    // The marker goes first, as it stands before the quotes: W/"abc" becomes abc.
    if (etag.starts_with("W/")) etag.remove_prefix(2);
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"')
        etag = etag.substr(1, etag.size() - 2);
    return std::string(etag);
}

std::optional<std::uint64_t> parse_size(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so the end is compared too: "12a"
    // is refused, as are an empty text and a number beyond 64 bits.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The file's size from "Content-Range: bytes 0-0/{size}", else the hub's
// "x-linked-size" of a redirected large file, else the length of a whole-file
// reply from a server that ignored the range.
std::optional<std::uint64_t> file_size(const ResponseHead& head) {
    if (auto range = head.header("content-range")) {
        if (auto slash = range->rfind('/'); slash != std::string::npos) {
            // "bytes 0-0/500" gives 500. An unknown total, written as "*", does not parse and
            // falls through to the other headers.
            if (auto size = parse_size(std::string_view(*range).substr(slash + 1))) return size;
        }
    }
    if (auto linked = head.header("x-linked-size")) return parse_size(*linked);
    // Limited to status 200, since the length of a 206 reply is that of the requested range, not
    // of the file.
    if (auto length = head.header("content-length"); length && head.status == 200)
        return parse_size(*length);
    return std::nullopt;
}

Result<RemoteFile> remote_file_from(const ResponseHead& head, const std::string& url,
                                    std::string content_url) {
    auto commit = head.header("x-repo-commit");
    if (!commit) return fail("the reply for {} has no x-repo-commit header", url);
    // The commit and the hash later name places in the local cache, so a value of the wrong form
    // is refused before it gets there.
    if (!is_commit_id(*commit))
        return fail("the reply for {} names an invalid commit id '{}'", url, *commit);
    auto etag = head.header("x-linked-etag");
    // The linked tag takes precedence; the reply's own tag is used when there is none.
    if (!etag) etag = head.header("etag");
    if (!etag) return fail("the reply for {} has no ETag header", url);
    std::string hash = bare_etag(*etag);
    if (!is_content_hash(hash))
        return fail("the reply for {} names an invalid content hash '{}'", url, hash);
    return RemoteFile{*commit, std::move(hash), file_size(head), std::move(content_url)};
}

}  // namespace

Result<RemoteFile> fetch_remote_file(std::string url, const TransferLimits& limits) {
    for (int hop = 0;; ++hop) {
        auto head = request_first_byte(url, limits);
        if (!head) return fail(head.error());
        bool redirect = head->status >= 300 && head->status < 400;
        if (!redirect && head->status != 200 && head->status != 206) {
            return fail("request to {} failed: HTTP status {}", url, head->status);
        }
        // A direct reply describes the file and serves it as well, so one address fills both
        // roles.
        if (!redirect) return remote_file_from(*head, url, url);

        auto location = head->header("location");
        if (!location || location->empty()) return fail("redirect from {} without a Location", url);
        // An absolute target is not probed: this reply already carries the metadata, and the
        // target is kept as the address to download from.
        if (!is_relative_location(*location)) return remote_file_from(*head, url, *location);
        // Hops count from 0, so five relative redirects are followed and a sixth fails, which also
        // ends a loop.
        if (hop == kMaxRelativeRedirects) return fail("too many redirects from {}", url);
        auto next = resolve_url(url, *location);
        if (!next) return fail(next.error());
        url = std::move(*next);
    }
}

}  // namespace app_lib::hub
