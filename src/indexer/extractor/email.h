// E-mail messages stored as text (eml): the Subject, From, To and Date headers
// and the readable body, decoded and rewritten into a short fixed layout.
#pragma once

#include <filesystem>

#include "indexer/extractor/extracted_content.h"
#include "lib/error.h"

namespace app_lib::indexer::extractor {

Result<ExtractedContent> extract_email(const std::filesystem::path& path);

}  // namespace app_lib::indexer::extractor
