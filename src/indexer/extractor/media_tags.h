// Audio and video files described by their container's tags and properties,
// without decoding any sound or picture.
#pragma once

#include <filesystem>

#include "indexer/extractor/extracted_content.h"
#include "lib/error.h"

namespace app_lib::indexer::extractor {

// Fails with "Failed to read audio metadata" when the tag reader cannot read the file.
Result<ExtractedContent> extract_audio_tags(const std::filesystem::path& path);

// Never fails: an unreadable container gives the name and size lines alone.
Result<ExtractedContent> extract_video_info(const std::filesystem::path& path);

}  // namespace app_lib::indexer::extractor
