// LaTeX sources: plain text with a section marker in front of every part,
// chapter, section and subsection heading line.
#pragma once

#include <filesystem>

#include "indexer/extractor/extracted_content.h"
#include "lib/error.h"

namespace app_lib::indexer::extractor {

Result<ExtractedContent> extract_latex(const std::filesystem::path& path);

}  // namespace app_lib::indexer::extractor
