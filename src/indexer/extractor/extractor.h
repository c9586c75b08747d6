// The one entry point of content extraction: a file on disk to its text (with
// page-break markers) and metadata, by the file's extension or, for a few
// well-known names, by the whole name. Blocking; runs on the blocking pool.
#pragma once

#include <filesystem>
#include <string>

#include "indexer/extractor/extracted_content.h"
#include "lib/error.h"
#include "lib/runtime.h"

namespace app_lib::indexer::extractor {

// `cancel` lets a caller that stopped waiting end a long OCR run early.
// A file of a type without an extractor is no error: it gives the
// "unsupported" result, named and placed but not read.
Result<ExtractedContent> extract_file(const std::filesystem::path& path,
                                      const runtime::CancelFlag& cancel = {});

}  // namespace app_lib::indexer::extractor
