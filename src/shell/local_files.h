// The asset scheme through which pages load local files (thumbnails, images,
// audio, video, PDF pages): "asset://localhost/" and the percent-encoded
// absolute path. Only files the index holds are served, checked as the file
// actions check the files they open (commands/command_paths.h): inside a
// registered folder once links are resolved, so ".." and links that lead
// outside are refused, and never a file the walker left out or one of the
// data folder (the pages load none of its files); every refusal gets one
// answer that tells nothing of what the path is. Another host is refused.
// Byte ranges are answered as media elements ask for them, whole files
// streamed from disk, and only the program's own pages may read the answers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/database.h"
#include "lib/error.h"
#include "platform/file_io.h"

namespace app_lib::shell {

// The absolute path named by the URI's path part ("/%2Fhome%2Fa.png" or
// "/home/a.png"); an error for a malformed escape or a relative path.
Result<std::filesystem::path> asset_request_path(std::string_view uri_path);

// The file, opened, when it is a regular file that `index` holds: what was
// opened is checked, not only the path, so that a link swapped in meanwhile
// opens nothing else. Otherwise one error for every reason, so that a refusal
// does not tell whether the path exists. No index (not open yet) admits nothing.
Result<platform::SequentialFile> admit_local_file(const std::filesystem::path& requested,
                                                  db::Database* index);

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

// The body of a whole-file answer: the admitted file, read by the shell as
// the page takes it, so that no answer holds a large file in memory.
struct StreamedFile {
    platform::SequentialFile file;
    std::uint64_t length = 0;
};

struct AssetResponse {
    int status = 200;  // 200, 206, 400, 404, 416 or 500
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;                    // the bytes of a part, or the refusal's reason
    std::optional<StreamedFile> stream;  // instead of `body`, for a whole file
};

// The refusal of every path that is not served.
inline constexpr std::string_view kNotAvailable = "not available";

// The whole answer to "asset://localhost/<encoded path>" with its optional
// Range header, for the files `index` holds. Answers that serve a file allow
// `page_origin` (the program's pages) to read them, and no other origin.
AssetResponse answer_asset_request(std::string_view uri,
                                   std::optional<std::string_view> range_header,
                                   db::Database* index, std::string_view page_origin);

}  // namespace app_lib::shell
