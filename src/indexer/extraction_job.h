// Extraction of one file for the indexing pipeline under a time limit, and
// the OCR of image files for its enrichment, behind one interface. The
// program extracts in worker processes, where a crash, a memory or CPU-time
// limit, or the time limit ends only the worker and fails only that file.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "indexer/extractor/extracted_content.h"
#include "lib/error.h"
#include "platform/worker_pool.h"

namespace app_lib::indexer {

struct ExtractionFailure {
    enum class Kind { timed_out, failed };
    Kind kind;
    std::string message;  // the extractor's error; empty for a time-out
};

class FileExtraction {
  public:
    virtual ~FileExtraction() = default;
    // extract_file for `path`, given up after `limit`.
    virtual std::expected<extractor::ExtractedContent, ExtractionFailure> extract(
        const std::filesystem::path& path, std::chrono::milliseconds limit) = 0;
    // ocr_image_file for `path`, given up after `limit`.
    virtual Result<std::string> ocr_image(const std::filesystem::path& path,
                                          std::chrono::milliseconds limit) = 0;
};

// Extraction in a pool of the worker program's processes; `options.role` is
// set to "extractor".
std::shared_ptr<FileExtraction> worker_process_extraction(platform::WorkerPoolOptions options);

// The worker program installed beside the running program.
std::filesystem::path extractor_worker_beside_program();

// The limit as the log lines write it: "60s", "0.25s".
std::string seconds_text(std::chrono::milliseconds limit);

}  // namespace app_lib::indexer
