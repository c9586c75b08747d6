// Presentations (Office Open XML, pptx): the text of each slide part, opened by
// a slide marker carrying the slide's number.
#pragma once

#include <filesystem>

#include "indexer/extractor/extracted_content.h"
#include "lib/error.h"

namespace app_lib::indexer::extractor {

Result<ExtractedContent> extract_pptx(const std::filesystem::path& path);

}  // namespace app_lib::indexer::extractor
