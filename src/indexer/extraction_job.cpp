#include "indexer/extraction_job.h"

#include <fmt/format.h>

#include "indexer/blocking_job.h"
#include "indexer/extractor/extractor.h"

namespace app_lib::indexer {

std::expected<extractor::ExtractedContent, ExtractionFailure> extract_with_time_limit(
    runtime::Runtime& runtime, const std::filesystem::path& path, std::chrono::milliseconds limit) {
    using Failure = ExtractionFailure;
    runtime::CancelFlag cancel;
    auto job =
        spawn_result_job(runtime, [path, cancel] { return extractor::extract_file(path, cancel); });
    if (job.wait_for(limit) != std::future_status::ready) {
        cancel.cancel();
        return std::unexpected(Failure{Failure::Kind::timed_out, {}});
    }
    auto outcome = job.get();
    if (!outcome)
        return std::unexpected(Failure{Failure::Kind::panicked, outcome.error().message()});
    if (!*outcome)
        return std::unexpected(Failure{Failure::Kind::failed, outcome->error().message()});
    return std::move(**outcome);
}

std::string seconds_text(std::chrono::milliseconds limit) {
    return fmt::format("{:g}s", std::chrono::duration<double>(limit).count());
}

}  // namespace app_lib::indexer
