/*
 * Answers the asset scheme's requests for local files, whole or in part. An address is decoded to
 * an absolute path, the path must be admitted by the index before it is opened, and the open
 * file's size then decides how a range header is answered. Whole files are handed on as a stream,
 * while ranges are read into memory and therefore capped.
 */
#include "shell/local_files.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "commands/command_paths.h"
#include "lib/utf8.h"
#include "shell/content_types.h"

namespace app_lib::shell {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Result<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text, so "%4" at the end is refused. The low digit is
        // looked at only when the high one was valid, which lets one test of `low` cover every
        // failure.
        const int high = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
        const int low = high >= 0 ? hex_value(text[i + 2]) : -1;
        if (low < 0) return fail("malformed escape in the asset address");
        out += static_cast<char>(high * 16 + low);
        // Skips the two digits; decoded output is not scanned again, so "%252F" yields the text
        // "%2F" and not a slash.
        i += 2;
    }
    return out;
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: a sign, trailing characters or a value beyond 64 bits give no
    // number.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return {};
    return value;
}

}  // namespace

Result<std::filesystem::path> asset_request_path(std::string_view uri_path) {
    // Only the slash that ends the host is removed; the path brings its own, plain or escaped.
    // "/%2Fhome%2Fa.png" becomes "/home/a.png", while "/home/a.png" is left relative and refused
    // below.
    if (uri_path.starts_with('/')) uri_path.remove_prefix(1);
    auto decoded = percent_decode(uri_path);
    if (!decoded) return fail(decoded.error());
    // Checked after decoding, because "%00" puts a NUL in the text and system calls would end the
    // path there.
    if (decoded->find('\0') != std::string::npos) return fail("the asset address holds a NUL");
    std::filesystem::path path(*decoded);
    if (!path.is_absolute()) return fail("the asset address names no absolute path");
    return path;
}

Result<platform::SequentialFile> admit_local_file(const std::filesystem::path& requested,
                                                  db::Database* index) {
    // Every refusal reads the same, so the caller cannot tell a file that is missing from one that
    // is not indexed.
    const auto refused = [&] {
        return fail("{}: not an indexed file", utf8::path_to_display(requested));
    };
    if (index == nullptr) return refused();
    auto checked =
        commands::checked_command_path(*index, requested.native(), commands::PathUse::open);
    if (!checked) return refused();
    // Opened only once the index admits it, so nothing else is even examined.
    auto file = platform::SequentialFile::open_exactly(checked->target);
    if (!file) return refused();
    return file;
}

// Has three outcomes: a range to serve, no value when the header is to be ignored and the whole
// file sent, and an error when the range is well formed but lies outside the file. Both ends are
// inclusive. For 1000 bytes, "bytes=900-2000" gives 900 to 999, "bytes=1000-" fails, and
// "bytes=5-2" or a list of ranges is ignored.
Result<std::optional<ByteRange>> parse_byte_range(std::string_view header, std::uint64_t size) {
    constexpr std::string_view unit = "bytes=";
    const std::size_t dash = header.find('-');
    if (!header.starts_with(unit) || header.find(',') != std::string_view::npos ||
        dash == std::string_view::npos) {
        return std::optional<ByteRange>();
    }
    const std::string_view first_text = header.substr(unit.size(), dash - unit.size());
    const std::string_view last_text = header.substr(dash + 1);
    const auto first = parse_number(first_text);
    const auto last = parse_number(last_text);
    if (first_text.empty()) {  // a suffix: the last N bytes
        if (!last) return std::optional<ByteRange>();
        // An empty file has no last byte, and `size - 1` would wrap around.
        if (*last == 0 || size == 0) return fail("unsatisfiable range");
        // A suffix longer than the file means all of it: "bytes=-200" of 1000 bytes gives 800 to
        // 999, of 50 bytes 0 to 49.
        const std::uint64_t count = std::min(*last, size);
        return std::optional<ByteRange>(ByteRange{size - count, size - 1});
    }
    if (!first || (!last_text.empty() && !last)) return std::optional<ByteRange>();
    if (last && *last < *first) return std::optional<ByteRange>();
    // Also catches every start in an empty file, so `size - 1` below cannot wrap.
    if (*first >= size) return fail("unsatisfiable range");
    return std::optional<ByteRange>(ByteRange{*first, last ? std::min(*last, size - 1) : size - 1});
}

LocalFileAnswer plan_local_file_answer(const std::filesystem::path& file, std::uint64_t size,
                                       std::optional<std::string_view> range_header) {
    LocalFileAnswer answer;
    answer.content_type = std::string(content_type_for(file.filename().string()));
    answer.size = size;
    auto range = range_header ? parse_byte_range(*range_header, size)
                              : Result<std::optional<ByteRange>>(std::nullopt);
    if (!range) {
        answer.status = 416;
        // With no range to report, the header gives only the size, so the client can ask again
        // within it.
        answer.content_range = fmt::format("bytes */{}", size);
        return answer;
    }
    if (*range) {
        answer.status = 206;
        answer.offset = (*range)->first;
        answer.length = (*range)->length();
        answer.content_range = fmt::format("bytes {}-{}/{}", (*range)->first, (*range)->last, size);
        return answer;
    }
    answer.length = size;
    return answer;
}

AssetResponse answer_asset_request(std::string_view uri,
                                   std::optional<std::string_view> range_header,
                                   db::Database* index, std::string_view page_origin) {
    auto refuse = [](int status, std::string_view why) {
        return AssetResponse{status, "text/plain; charset=utf-8", {}, std::string(why), {}};
    };
    constexpr std::string_view scheme = "asset://";
    // The search starts behind the scheme, so its own slashes are not taken for the start of the
    // path.
    const std::size_t path_at =
        uri.starts_with(scheme) ? uri.find('/', scheme.size()) : std::string_view::npos;
    if (path_at == std::string_view::npos) return refuse(400, "not an asset address");
    if (uri.substr(scheme.size(), path_at - scheme.size()) != "localhost")
        return refuse(400, "unknown asset host");
    auto requested = asset_request_path(uri.substr(path_at));
    if (!requested) return refuse(400, requested.error().message());
    auto file = admit_local_file(*requested, index);
    if (!file) return refuse(404, kNotAvailable);
    // Taken from the file already open, so the range is planned for the same file that is read
    // below.
    const std::uint64_t size = file->size();
    LocalFileAnswer answer = plan_local_file_answer(*requested, size, range_header);
    // A range is held in memory whole, so a longer one is cut short and its header rewritten to
    // match; the client asks for the rest. With a cap of 1000, "bytes=500-" of 9000 bytes answers
    // "bytes 500-1499/9000".
    if (answer.status == 206 && answer.length > kMaxRangeBytes) {
        answer.length = kMaxRangeBytes;
        answer.content_range =
            fmt::format("bytes {}-{}/{}", answer.offset, answer.offset + answer.length - 1, size);
    }
    AssetResponse response{
        answer.status,
        answer.content_type,
        {{"Accept-Ranges", "bytes"}, {"Access-Control-Allow-Origin", std::string(page_origin)}},
        {},
        {}};
    if (answer.content_range) response.headers.emplace_back("Content-Range", *answer.content_range);
    if (answer.status == 416) return response;
    if (answer.status == 200) {
        // The open file moves into the response, so it must not be used here afterwards.
        response.stream.emplace(StreamedFile{std::move(*file), answer.length});
        return response;
    }
    response.body.resize(answer.length);
    if (!file->read_at(answer.offset,
                       {reinterpret_cast<std::uint8_t*>(response.body.data()), answer.length})) {
        // A fresh response replaces the prepared one, so neither a half-filled body nor the range
        // headers go out.
        return refuse(500, "read failed");
    }
    return response;
}

}  // namespace app_lib::shell
