// Markup to plain text for the zip-packaged formats (word-processor bodies,
// slides, OpenDocument content, e-book chapters): every tag separates words.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app_lib::indexer::extractor {

// Drops tags, folds each run of tags and white space between two pieces of
// text into one blank, decodes a few common entities and trims.
std::string xml_to_text(std::string_view xml);

// The trimmed, undecoded content of the first element whose start tag begins
// with "<" + `tag`, or nothing when it has no closing tag.
std::optional<std::string> xml_element_text(std::string_view xml, std::string_view tag);

}  // namespace app_lib::indexer::extractor
