// The asset scheme through which pages load local files (thumbnails, images,
// audio, video, PDF pages): "asset://localhost/" and the percent-encoded
// absolute path. Only files inside a registered folder or the data folder are
// served, judged on canonical paths, so ".." and links that lead outside are
// refused; byte ranges are answered as media elements ask for them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/error.h"

namespace app_lib::shell {

// The absolute path named by the URI's path part ("/%2Fhome%2Fa.png" or
// "/home/a.png"); an error for a malformed escape or a relative path.
Result<std::filesystem::path> asset_request_path(std::string_view uri_path);

// The canonical file when it is a regular file inside one of `roots`
// (themselves canonicalised); an error naming why it is refused otherwise.
Result<std::filesystem::path> admit_local_file(const std::filesystem::path& requested,
                                               std::span<const std::filesystem::path> roots);

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
    std::uint64_t length() const { return last - first + 1; }
};

// A "Range: bytes=…" header against a file of `size` bytes: none means the
// whole file (no header, or one that is not a single byte range); an error
// means the range cannot be satisfied (416).
Result<std::optional<ByteRange>> parse_byte_range(std::string_view header, std::uint64_t size);

struct LocalFileAnswer {
    int status = 200;  // 200, 206 or 416
    std::string content_type;
    std::uint64_t offset = 0;  // the bytes to send
    std::uint64_t length = 0;
    std::uint64_t size = 0;
    std::optional<std::string> content_range;  // "bytes first-last/size" or "bytes */size"
};

// How to answer a request for an admitted file of `size` bytes.
LocalFileAnswer plan_local_file_answer(const std::filesystem::path& file, std::uint64_t size,
                                       std::optional<std::string_view> range_header);

// A longer range is answered in part (206 with the part's Content-Range), so
// that no single answer holds a whole video in memory.
inline constexpr std::uint64_t kMaxRangeBytes = 8u << 20;

struct AssetResponse {
    int status = 200;  // 200, 206, 400, 403, 404, 416 or 500
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // the bytes, or the refusal's reason
};

// The whole answer to "asset://localhost/<encoded path>" with its optional
// Range header, for files inside `roots`.
AssetResponse answer_asset_request(std::string_view uri,
                                   std::optional<std::string_view> range_header,
                                   std::span<const std::filesystem::path> roots);

}  // namespace app_lib::shell
