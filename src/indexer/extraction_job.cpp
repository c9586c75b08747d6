/*
 * Turns a path into extracted content or OCR text by sending a request to a pool of worker
 * processes and decoding the reply. Files that need no format library are answered in this process
 * and never reach the pool. A call can fail in the pool or inside the reply, and both end up in
 * the caller's error type.
 */
#include "indexer/extraction_job.h"

#include <fmt/format.h>

#include "indexer/extractor/extraction_worker.h"
#include "indexer/extractor/extractor.h"

namespace app_lib::indexer {
namespace {

using Failure = ExtractionFailure;

class WorkerProcessExtraction final : public FileExtraction {
  public:
    explicit WorkerProcessExtraction(platform::WorkerPoolOptions options)
        : pool_(std::move(options)) {}

    std::expected<extractor::ExtractedContent, Failure> extract(
        const std::filesystem::path& path, std::chrono::milliseconds limit) override {
        // Plain text is read here: a round trip to a worker would only slow it.
        if (auto own = extractor::extract_without_format_library(path)) {
            // An empty `own` means a worker is needed; an error in it is final and is not tried
            // again in a worker.
            if (!*own)
                return std::unexpected(Failure{Failure::Kind::failed, own->error().message()});
            return std::move(**own);
        }
        auto reply = pool_.call(
            extractor::worker_request(extractor::WorkerOperation::extract_file, path), limit);
        if (!reply) {
            // A time-out keeps its own kind, so callers can tell it from a failed extraction.
            if (reply.error().kind == platform::WorkerCallFailure::Kind::timed_out) {
                return std::unexpected(Failure{Failure::Kind::timed_out, {}});
            }
            return std::unexpected(
                Failure{Failure::Kind::failed, "extraction failed: " + reply.error().message});
        }
        // A reply only shows that the worker answered; it can still carry the extractor's error,
        // which is passed on without the prefix used above.
        auto content = extractor::read_extraction_reply(*reply);
        if (!content)
            return std::unexpected(Failure{Failure::Kind::failed, content.error().message()});
        return std::move(*content);
    }

    Result<std::string> ocr_image(const std::filesystem::path& path,
                                  std::chrono::milliseconds limit) override {
        auto reply = pool_.call(
            extractor::worker_request(extractor::WorkerOperation::ocr_image_file, path), limit);
        if (!reply) return fail(reply.error().message);
        return extractor::read_ocr_reply(*reply);
    }

  private:
    platform::WorkerPool pool_;
};

}  // namespace

// Any role the caller set is overwritten.
std::shared_ptr<FileExtraction> worker_process_extraction(platform::WorkerPoolOptions options) {
    options.role = "extractor";
    return std::make_shared<WorkerProcessExtraction>(std::move(options));
}

std::filesystem::path extractor_worker_beside_program() {
    std::error_code error;
    // The link names the running executable whatever the working directory is. A failed read does
    // not throw but gives an empty path, which leaves the bare program name.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    return program.parent_path() / "quillstone-extractor";
}

std::string seconds_text(std::chrono::milliseconds limit) {
    // The `g` format drops trailing zeros and keeps six significant digits: 1500 ms gives "1.5s",
    // 1234567 ms gives "1234.57s".
    return fmt::format("{:g}s", std::chrono::duration<double>(limit).count());
}

}  // namespace app_lib::indexer
