#include "llm/generation_sampling.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace app_lib::llm {
namespace {

// Scores are scanned in blocks of this many: one vector compare decides whether
// a block holds anything to compute.
constexpr std::size_t kBlock = 64;
// Above this top-p the set may take in the whole tail, so every term counts.
constexpr double kMaxPrunedTopP = 0.999;
constexpr float kNoCut = -std::numeric_limits<float>::infinity();

struct Highest {
    float score;
    std::uint32_t first;  // index of the first score equal to it
    bool any_nan;
};

Highest find_highest(std::span<const float> scores) {
    float best = kNoCut;
    std::size_t best_block = 0;
    bool any_nan = false;
    for (std::size_t start = 0; start < scores.size(); start += kBlock) {
        const std::size_t end = std::min(start + kBlock, scores.size());
        // Written so that the compiler vectorises it (std::max and bool are not).
        float block_max = kNoCut;
        int block_nan = 0;
#pragma omp simd reduction(max : block_max) reduction(| : block_nan)
        for (std::size_t i = start; i < end; ++i) {
            block_max = block_max > scores[i] ? block_max : scores[i];
            block_nan |= scores[i] != scores[i];
        }
        any_nan |= block_nan != 0;
        if (block_max > best) {
            best = block_max;
            best_block = start;
        }
    }
    std::size_t first = best_block;
    while (first + 1 < scores.size() && scores[first] != best) ++first;
    return {best, static_cast<std::uint32_t>(first), any_nan};
}

bool any_at_least(std::span<const float> block, float cut) {
    int any = 0;
#pragma omp simd reduction(| : any)
    for (std::size_t i = 0; i < block.size(); ++i) any |= block[i] >= cut;
    return any != 0;
}

// Scores below the returned one have terms exp((s - highest) / temperature)
// under half a unit in the last place of `total`, so adding them leaves `total`
// as it is. The margin (a factor e^-1 and more) covers the rounding of the
// subtraction, the division and exp.
float negligible_below(double total, double highest, double temperature) {
    if (total == 0.0) return kNoCut;
    const double log_half_ulp = (std::ilogb(total) - 53) * std::numbers::ln2;
    const double margin = 1.0 + std::abs(highest) / temperature * 0x1p-50;
    const double bound = highest + temperature * (log_half_ulp - margin);
    if (bound <= std::numeric_limits<float>::lowest()) return kNoCut;
    const float cut = static_cast<float>(bound);
    return cut > bound ? std::nextafter(cut, kNoCut) : cut;
}

}  // namespace

LogitsProcessor::LogitsProcessor(std::uint64_t seed, double temperature, double top_p)
    : greedy_(temperature < kGreedyBelow),
      temperature_(temperature),
      top_p_(top_p),
      prune_(top_p > 0.0 && top_p <= kMaxPrunedTopP),
      random_(seed) {}

Result<std::uint32_t> LogitsProcessor::sample_next_token(std::span<float> scores,
                                                         std::span<const std::uint32_t> tokens) {
    if (scores.empty()) return fail("sample: no scores");
    apply_repeat_penalty(scores, tokens);
    const Highest highest = find_highest(scores);
    if (highest.any_nan || !std::isfinite(highest.score)) {
        return fail("sample: the scores are not finite numbers");
    }
    if (greedy_) return highest.first;
    return sample_top_p(scores, highest.score);
}

void LogitsProcessor::apply_repeat_penalty(std::span<float> scores,
                                           std::span<const std::uint32_t> tokens) {
    const auto window = tokens.last(std::min(kRepeatWindow, tokens.size()));
    penalised_.assign(window.begin(), window.end());
    std::ranges::sort(penalised_);
    const auto [last, end] = std::ranges::unique(penalised_);
    penalised_.erase(last, end);
    for (const std::uint32_t id : penalised_) {
        if (id >= scores.size()) break;
        float& score = scores[id];
        score = score >= 0.0f ? score / kRepeatPenalty : score * kRepeatPenalty;
    }
}

// Adds the terms exp((s - highest) / T) in index order, as a plain sum over every
// score would, and keeps each term that may belong to the top-p set. A score
// below the cut is skipped (a whole block at once where it can): its term could
// not change the running total (the cut only rises with the total, so the one
// taken at a block's start holds for the whole block). No member of the top-p
// set is below `tail` of the total: the smaller terms together stay under half
// of the left-out tail.
double LogitsProcessor::collect_candidates(std::span<const float> scores, double highest) {
    candidates_.clear();
    const double tail = prune_ ? 0.5 * (1.0 - top_p_) / static_cast<double>(scores.size()) : 0.0;
    double total = 0.0;
    float cut = kNoCut;
    for (std::size_t start = 0; start < scores.size(); start += kBlock) {
        const auto block = scores.subspan(start, std::min(kBlock, scores.size() - start));
        if (!any_at_least(block, cut)) continue;
        // The final total is at least 1, the highest score's own term.
        const double keep_from = tail * std::max(total, 1.0);
        for (std::size_t i = 0; i < block.size(); ++i) {
            if (block[i] < cut) continue;
            const double probability = std::exp((block[i] - highest) / temperature_);
            total += probability;
            if (probability >= keep_from) {
                candidates_.push_back({probability, static_cast<std::uint32_t>(start + i)});
            }
        }
        if (prune_) cut = negligible_below(total, highest, temperature_);
    }
    std::erase_if(candidates_, [&](const Candidate& c) { return c.probability < tail * total; });
    return total;
}

// softmax(scores / T), then the smallest leading set of the most probable ids
// whose sum reaches top-p (at least one id), drawn in proportion. Candidates are
// sorted only as far as the set reaches: at low temperatures a handful of ids.
std::uint32_t LogitsProcessor::sample_top_p(std::span<const float> scores, double highest) {
    const double total = collect_candidates(scores, highest);
    const auto more_probable = [](const Candidate& a, const Candidate& b) {
        return a.probability != b.probability ? a.probability > b.probability : a.id < b.id;
    };
    const double threshold = top_p_ * total;
    const auto first = candidates_.begin();
    std::size_t sorted = 0, kept_count = 0;
    double kept = 0.0;
    while (kept_count == 0 || (kept < threshold && kept_count < candidates_.size())) {
        if (kept_count == sorted) {
            // The next most probable ones, in order.
            sorted = std::min(std::max<std::size_t>(64, sorted * 8), candidates_.size());
            const auto from = first + static_cast<std::ptrdiff_t>(kept_count);
            const auto to = first + static_cast<std::ptrdiff_t>(sorted);
            std::nth_element(from, to, candidates_.end(), more_probable);
            std::sort(from, to, more_probable);
        }
        kept += candidates_[kept_count++].probability;
    }

    double draw = std::uniform_real_distribution<double>(0.0, kept)(random_);
    for (std::size_t i = 0; i < kept_count; ++i) {
        draw -= candidates_[i].probability;
        if (draw < 0.0) return candidates_[i].id;
    }
    return candidates_[kept_count - 1].id;
}

}  // namespace app_lib::llm
