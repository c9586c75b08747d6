// The one entry point of content extraction: a file on disk to its text (with
// page-break markers) and metadata, by the file's extension or, for a few
// well-known names, by the whole name. Blocking; the program runs it in its
// extraction worker processes (extraction_worker.h), where a crash of a
// format library ends only the worker.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "indexer/extractor/extracted_content.h"
#include "lib/error.h"
#include "lib/runtime.h"
#include "platform/ocr_engine.h"

namespace app_lib::indexer::extractor {

// Scanned PDFs are recognised through `ocr`. `cancel` lets a caller that
// stopped waiting end a long OCR run early. A file of a type without an
// extractor is no error: it gives the "unsupported" result, named and placed
// but not read.
Result<ExtractedContent> extract_file(const std::filesystem::path& path,
                                      platform::OcrEngineFactory& ocr,
                                      const runtime::CancelFlag& cancel = {});

// extract_file for the files that no format library reads (plain text, LaTeX,
// image and unsupported files described by name); nothing for the others,
// which belong in an extraction worker process.
std::optional<Result<ExtractedContent>> extract_without_format_library(
    const std::filesystem::path& path);

}  // namespace app_lib::indexer::extractor
