// OpenDocument files (odt, ods, odp): the text of their content part, one
// line without markers.
#pragma once

#include <filesystem>

#include "indexer/extractor/extracted_content.h"
#include "lib/error.h"

namespace app_lib::indexer::extractor {

Result<ExtractedContent> extract_odf(const std::filesystem::path& path);

}  // namespace app_lib::indexer::extractor
