/*
 * Maps a file name to a content type by its extension, ignoring case. Names without a known
 * extension get the generic binary type, so the result is never empty.
 */
#include "shell/content_types.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace app_lib::shell {

std::string_view content_type_for(std::string_view file_name) {
    // Keys must be lower case, as the extension is lowered before the comparison. The size has to
    // match the number of entries: a larger one would add empty pairs, which a name ending in a
    // dot would match.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 34> types{{
        {"html", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"txt", "text/plain; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"bmp", "image/bmp"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"ico", "image/x-icon"},
        {"avif", "image/avif"},
        {"heic", "image/heic"},
        {"pdf", "application/pdf"},
        {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},
        {"ogg", "audio/ogg"},
        {"oga", "audio/ogg"},
        {"opus", "audio/ogg"},
        {"flac", "audio/flac"},
        {"m4a", "audio/mp4"},
        {"aac", "audio/aac"},
        {"mp4", "video/mp4"},
        {"m4v", "video/mp4"},
        {"webm", "video/webm"},
        {"mkv", "video/x-matroska"},
        {"mov", "video/quicktime"},
        {"woff2", "font/woff2"},
    }};
    // Only the part after the last dot counts: "app.min.js" gives "js", while "notes." gives an
    // empty extension that matches no entry.
    const std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string extension(file_name.substr(dot + 1));
    // tolower is undefined for negative values, so the lambda takes each byte as unsigned char.
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [known, type] : types) {
        // The returned view points to a string literal and stays valid after the call.
        if (known == extension) return type;
    }
    return "application/octet-stream";
}

}  // namespace app_lib::shell
