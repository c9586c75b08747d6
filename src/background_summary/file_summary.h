// The summary routine of every caller that summarises a file: the summary
// command and the background summary worker. It answers a stored summary from
// the database; otherwise the language model writes one sentence from the
// beginning of the file's text, and the summary is stored in the file's
// metadata. It keeps `summary_status` as the file's place in summarising.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "background_summary/worker.h"

namespace app_lib::background_summary {

// What a caller that must not be held up lets one summary cost.
struct SummaryLimits {
    // Off: without a loaded model there is no summary now (model_unavailable),
    // and nothing is loaded or downloaded for it.
    bool load_model = true;
    // The longest wait for the generation. Past it the generation is cancelled
    // (it stops at its next token) and the model counts as unavailable.
    std::optional<std::chrono::milliseconds> time_limit = std::nullopt;
    // A summary nobody waits for (the worker's, a folder run's): it runs as
    // background work and gives way to interactive uses of the model, ending
    // as "cancelled" when one begins.
    bool background = false;
};

// One generation at a time: a new one cancels the one running ("cancelled",
// the file "available" again). A failure leaves the file's status as it was
// before the generation began; the worker then marks what it decides.
// "ai_disabled" while the summaries feature is off.
// Reads the database and the language model of `context`.
std::expected<std::string, SummaryError> generate_file_summary(const SummaryContext& context,
                                                               std::int64_t file_id,
                                                               bool force_regenerate,
                                                               std::string_view recommended_profile,
                                                               const SummaryLimits& limits = {});

// The background worker's generator: the routine above for one file, a stored
// summary kept.
class FileSummaryGenerator final : public SummaryGenerator {
  public:
    FileSummaryGenerator(SummaryContext context, std::string recommended_profile)
        : context_(std::move(context)), recommended_profile_(std::move(recommended_profile)) {}

    std::expected<std::string, SummaryError> summarize_file(std::int64_t file_id) override {
        return generate_file_summary(context_, file_id, false, recommended_profile_,
                                     {.background = true});
    }

  private:
    SummaryContext context_;
    std::string recommended_profile_;
};

}  // namespace app_lib::background_summary
