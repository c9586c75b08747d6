// E-books (epub): one chapter per (X)HTML document of the package, in the
// order of the archive's directory, each opened by a chapter marker.
#pragma once

#include <filesystem>

#include "indexer/extractor/extracted_content.h"
#include "lib/error.h"

namespace app_lib::indexer::extractor {

Result<ExtractedContent> extract_epub(const std::filesystem::path& path);

}  // namespace app_lib::indexer::extractor
