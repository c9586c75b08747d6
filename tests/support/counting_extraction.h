// A file extraction for tests that passes every call on to the real one and
// counts the extractions, so that a test sees which files were read again.
#pragma once

#include <atomic>
#include <memory>

#include "indexer/extraction_job.h"

namespace app_lib::app {
struct AppState;
}

namespace app_lib::test {

class CountingExtraction final : public indexer::FileExtraction {
  public:
    explicit CountingExtraction(std::shared_ptr<indexer::FileExtraction> inner)
        : inner_(std::move(inner)) {}

    std::expected<indexer::extractor::ExtractedContent, indexer::ExtractionFailure> extract(
        const std::filesystem::path& path, std::chrono::milliseconds limit) override {
        ++extractions;
        return inner_->extract(path, limit);
    }
    Result<std::string> ocr_image(const std::filesystem::path& path,
                                  std::chrono::milliseconds limit) override {
        return inner_->ocr_image(path, limit);
    }

    std::atomic<int> extractions{0};

  private:
    std::shared_ptr<indexer::FileExtraction> inner_;
};

// Puts a counter in front of the pipeline's extraction and gives it back.
std::shared_ptr<CountingExtraction> count_extractions(app::AppState& state);

}  // namespace app_lib::test
