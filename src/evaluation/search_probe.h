// The search benchmark lines that stylebench and answerbench share: the four
// modes in their order, the target's rank among the hits and the listing of
// the first five hits in a report.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "evaluation/hit_shaping.h"
#include "search/records.h"

namespace app_lib::evaluation {

inline constexpr std::array<search::SearchMode, 4> kSearchModes = {
    search::SearchMode::hybrid, search::SearchMode::semantic, search::SearchMode::keyword,
    search::SearchMode::exact};

// The position, from 1, of the first hit of `file_id`.
std::optional<std::size_t> target_rank(const Hits& hits, std::int64_t file_id);

// "**#<rank>**", or "_not in top 20_" without a rank.
std::string rank_text(std::optional<std::size_t> rank);

// One line for each of the first five hits: position, name (60 characters at
// most), extension, score with three decimals and " ← target" on the target's.
void append_top_hits(std::string& report, const Hits& hits, std::int64_t target_file_id);

}  // namespace app_lib::evaluation
