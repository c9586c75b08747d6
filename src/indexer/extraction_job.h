// Extraction of one file under a time limit: the extractor runs on the
// blocking pool while the caller waits; when the limit passes first, the
// extraction is told to stop (its worker is ended) and the file is given up.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "indexer/extractor/extracted_content.h"
#include "lib/runtime.h"

namespace app_lib::indexer {

struct ExtractionFailure {
    enum class Kind { timed_out, panicked, failed };
    Kind kind;
    std::string message;  // the job's or the extractor's error; empty for a time-out
};

std::expected<extractor::ExtractedContent, ExtractionFailure> extract_with_time_limit(
    runtime::Runtime& runtime, const std::filesystem::path& path, std::chrono::milliseconds limit);

// The limit as the log lines write it: "60s", "0.25s".
std::string seconds_text(std::chrono::milliseconds limit);

}  // namespace app_lib::indexer
