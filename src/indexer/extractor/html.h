// Web pages (html, htm): the text a browser shows, with the title, in the
// encoding the page declares. Like plain text, the result has no metadata.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "indexer/extractor/extracted_content.h"
#include "lib/error.h"

namespace app_lib::indexer::extractor {

// The encoding of a page's bytes: its byte-order mark, else the charset its
// head declares (a meta element or the XML declaration), else UTF-8 when the
// bytes are valid UTF-8 and Windows-1252 (what browsers assume) when not.
std::string html_encoding(std::string_view bytes);

Result<ExtractedContent> extract_html(const std::filesystem::path& path);

}  // namespace app_lib::indexer::extractor
