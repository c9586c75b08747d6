// What a folder run's `indexing-progress` records told while it worked: how
// many there were, the longest silence between two, and the remaining-time
// estimates at a quarter, half and three quarters of the run beside the time
// it really took.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/recording_app.h"

namespace app_lib::bench {

inline std::string stage_of(const test::RecordedEvent& event) {
    return event.name == "indexing-progress" ? event.payload.value("stage", "") : "";
}

// The run's records from its "discovering" (at or after `from`) to its "complete".
inline std::string progress_summary(const std::vector<test::RecordedEvent>& events,
                                    std::size_t from) {
    std::vector<const test::RecordedEvent*> records;
    for (std::size_t i = from; i < events.size(); ++i) {
        const std::string stage = stage_of(events[i]);
        if (stage.empty()) continue;
        if (records.empty() && stage != "discovering") continue;
        records.push_back(&events[i]);
        if (stage == "complete") break;
    }
    if (records.size() < 2 || stage_of(*records.back()) != "complete")
        return "progress: the run's records did not end with \"complete\"";
    const auto seconds = [](auto from, auto to) {
        return std::chrono::duration<double>(to - from).count();
    };
    const auto begin = records.front()->at, end = records.back()->at;
    double longest_s = 0;
    for (std::size_t i = 1; i < records.size(); ++i)
        longest_s = std::max(longest_s, seconds(records[i - 1]->at, records[i]->at));
    std::string summary =
        fmt::format("progress: {} records over {:.1f} s, longest silence {:.1f} s", records.size(),
                    seconds(begin, end), longest_s);
    for (const double share : {0.25, 0.5, 0.75}) {
        const auto at = begin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    (end - begin) * share);
        const test::RecordedEvent* latest = records.front();
        for (const auto* record : records)
            if (record->at <= at) latest = record;
        summary += fmt::format(
            "\n  at {:2.0f}% of the run: \"{}\" says {} s remaining, {:.0f} s really were",
            share * 100, stage_of(*latest),
            latest->payload.value("estimated_remaining_secs", std::uint64_t{0}),
            seconds(latest->at, end));
    }
    return summary;
}

}  // namespace app_lib::bench
