// Word-processor documents (Office Open XML, docx): body text with a section
// marker at each section-properties element, the recorded word count and the author.
#pragma once

#include <filesystem>

#include "indexer/extractor/extracted_content.h"
#include "lib/error.h"

namespace app_lib::indexer::extractor {

Result<ExtractedContent> extract_docx(const std::filesystem::path& path);

}  // namespace app_lib::indexer::extractor
