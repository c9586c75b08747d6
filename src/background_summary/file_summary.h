// The summary routine of every caller that summarises a file: the summary
// command and the background summary worker. It answers a stored summary from
// the database; otherwise the language model writes one sentence from the
// beginning of the file's text, and the summary is stored in the file's
// metadata. It keeps `summary_status` as the file's place in summarising.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "background_summary/worker.h"

namespace app_lib::background_summary {

// One generation at a time: a new one cancels the one running ("cancelled",
// the file "available" again). A failure leaves the file's status as it was
// before the generation began; the worker then marks what it decides.
// "ai_disabled" while the summaries feature is off.
std::expected<std::string, SummaryError> generate_file_summary(
    app::AppHandle& app, std::int64_t file_id, bool force_regenerate,
    std::string_view recommended_profile);

}  // namespace app_lib::background_summary
