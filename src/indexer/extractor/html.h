// Web pages (html, htm): the text a browser shows, in the encoding the page
// is in, after the title, author, description and keywords its head names;
// those four are also the metadata (type "html").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "indexer/extractor/extracted_content.h"
#include "lib/error.h"

namespace app_lib::indexer::extractor {

// The encoding of a page's bytes: its byte-order mark (or UTF-16 or UTF-32
// recognised without one); else UTF-8 when the bytes are UTF-8 with letters
// beyond ASCII, whatever the page declares; else the first charset the page
// declares (a meta element anywhere, the XML declaration) when the bytes
// decode in it; else what a detector finds; else Windows-1252.
std::string html_encoding(std::string_view bytes);

Result<ExtractedContent> extract_html(const std::filesystem::path& path);

}  // namespace app_lib::indexer::extractor
