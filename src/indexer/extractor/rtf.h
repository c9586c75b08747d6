// Rich Text Format (rtf): the text a word processor shows, without control
// words and without the groups that hold no text (font and colour tables,
// style sheets, document information, pictures, field instructions). Like
// plain text, the result has no metadata.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "indexer/extractor/extracted_content.h"
#include "lib/error.h"

namespace app_lib::indexer::extractor {

// Decodes \uN (with its fallback characters skipped) and \'hh in the code
// page of the font in use, else of the document (\ansicpgN); paragraphs,
// rows and line breaks end lines, cells and tabs separate words. Never fails:
// unbalanced groups and cut-off control words end quietly.
std::string rtf_to_text(std::string_view rtf);

// A file that does not open with "{\rtf" is read as plain text.
Result<ExtractedContent> extract_rtf(const std::filesystem::path& path);

}  // namespace app_lib::indexer::extractor
