/*
 * Finds where a wanted file stands in a hit list and writes that rank and the leading hits as
 * Markdown for a benchmark report.
 */
#include "evaluation/search_probe.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

namespace app_lib::evaluation {
namespace {

constexpr std::size_t kListedHits = 5;
constexpr std::size_t kNameChars = 60;

}  // namespace

std::optional<std::size_t> target_rank(const Hits& hits, std::int64_t file_id) {
    // Compares file ids only and stops at the first match, so a file with several hits gets its
    // best position; index 0 becomes rank 1.
    const auto found = std::ranges::find(hits, file_id, &search::SearchResult::file_id);
    if (found == hits.end()) return std::nullopt;
    return static_cast<std::size_t>(found - hits.begin()) + 1;
}

std::string rank_text(std::optional<std::size_t> rank) {
    // The 20 is fixed text, so callers have to cut their list to 20 hits before ranking.
    return rank ? fmt::format("**#{}**", *rank) : std::string("_not in top 20_");
}

void append_top_hits(std::string& report, const Hits& hits, std::int64_t target_file_id) {
    const std::size_t listed = std::min(hits.size(), kListedHits);
    for (std::size_t i = 0; i < listed; ++i) {
        const search::SearchResult& hit = hits[i];
        fmt::format_to(std::back_inserter(report), "   {}. `{}` ({}) score={:.3f}{}\n", i + 1,
                       shorten_for_display(hit.filename, kNameChars), hit.extension, hit.score,
                       hit.file_id == target_file_id ? " \u2190 target" : "");
    }
}

}  // namespace app_lib::evaluation
