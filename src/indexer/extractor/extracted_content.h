// What extraction gives for one file, and the page-break marker that every
// extractor writes and the chunker reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace app_lib::indexer::extractor {

struct ExtractedContent {
    std::string text;
    // Keys sorted by byte order (nlohmann::json's std::map); absent only for plain text.
    std::optional<nlohmann::json> metadata;
};

// The five kinds of unit a marker can open.
enum class PageKind { page, slide, sheet, section, chapter };

// U+FEFF "<<PAGE_BREAK:" kind ":" number ">>" U+FEFF, e.g. the marker of page 3.
std::string page_break_marker(PageKind kind, std::uint64_t number);

}  // namespace app_lib::indexer::extractor
