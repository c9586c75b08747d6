// Image metadata: a photo's EXIF facts (camera, date, size, position, lens)
// as labelled text lines and metadata keys. The image itself is never decoded.
#pragma once

#include <filesystem>

#include "indexer/extractor/extracted_content.h"
#include "lib/error.h"

namespace app_lib::indexer::extractor {

Result<ExtractedContent> extract_image_metadata(const std::filesystem::path& path);

}  // namespace app_lib::indexer::extractor
