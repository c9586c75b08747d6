// What passes between the program and its extraction worker processes: a
// request names an operation and a file; the reply carries the result, or the
// error, of extract_file or ocr_image_file run in the worker. The worker
// program answers requests; the program writes them and reads the replies.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "indexer/extractor/extracted_content.h"
#include "lib/error.h"
#include "platform/ocr_engine.h"

namespace app_lib::indexer::extractor {

enum class WorkerOperation : char { extract_file = 'x', ocr_image_file = 'o' };

// One byte for the operation, then the path's bytes as they are.
std::string worker_request(WorkerOperation operation, const std::filesystem::path& path);

// Runs one request in the worker process. Never throws: an exception of the
// extractors, an allocation failure under the worker's memory limit among
// them, becomes the reply's error.
std::string answer_worker_request(std::string_view request, platform::OcrEngineFactory& engines);

// The reply of an extract_file request: the content or the error.
Result<ExtractedContent> read_extraction_reply(std::string_view reply);
// The reply of an ocr_image_file request: the recognised text or the error.
Result<std::string> read_ocr_reply(std::string_view reply);

}  // namespace app_lib::indexer::extractor
