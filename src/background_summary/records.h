// What the background summary worker is doing, as the user interface sees it:
// the payload of `background-summary-state` and the answer of
// `get_background_summary_state`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/json.h"

namespace app_lib::background_summary {

// Default-constructed it is the state at start-up.
struct BackgroundSummaryState {
    bool enabled = false;
    bool paused_by_user = false;
    bool stopped_by_user = false;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::optional<std::string> current_folder_path = std::nullopt;
    std::uint64_t current_folder_done = 0;
    std::uint64_t current_folder_total = 0;
    std::optional<std::string> current = std::nullopt;
    std::optional<std::string> pause_reason = std::nullopt;

    friend bool operator==(const BackgroundSummaryState&, const BackgroundSummaryState&) = default;
};

json::OrderedJson to_json(const BackgroundSummaryState& state);

}  // namespace app_lib::background_summary
