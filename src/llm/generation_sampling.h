// The choice of the next token from a decoder's scores: the repeat penalty over
// the last tokens, then the highest score (greedy) or a draw from the top-p set
// of softmax(scores / temperature) with a seeded generator. Used by the decoding
// loop once per generated token, so its cost per call stays far below a forward
// step's: no sort of the whole vocabulary and no allocation once warm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "lib/error.h"

namespace app_lib::llm {

inline constexpr std::uint64_t kSamplingSeed = 42;
inline constexpr double kTopP = 0.9;
inline constexpr float kRepeatPenalty = 1.12f;
inline constexpr std::size_t kRepeatWindow = 256;
// Below this temperature the next token is the one with the highest score.
inline constexpr double kGreedyBelow = 1e-7;

// Sampling mode and random generator of one run; buffers are kept between steps.
class LogitsProcessor {
  public:
    LogitsProcessor(std::uint64_t seed, double temperature, double top_p);
    bool greedy() const { return greedy_; }

    // Penalises each distinct id of the last kRepeatWindow `tokens` once
    // (s / 1.12 when s >= 0, s * 1.12 otherwise), then picks the next id: the
    // first of the highest scores, or a draw from the smallest set of the most
    // probable ids (ties by id) whose probabilities reach top-p of the total.
    // Changes `scores`. Fails on empty scores, a NaN score or an infinite highest
    // score (a broken forward step).
    Result<std::uint32_t> sample_next_token(std::span<float> scores,
                                            std::span<const std::uint32_t> tokens);

  private:
    struct Candidate {
        double probability;  // exp((score - highest) / temperature), unnormalised
        std::uint32_t id;
    };

    void apply_repeat_penalty(std::span<float> scores, std::span<const std::uint32_t> tokens);
    double collect_candidates(std::span<const float> scores, double highest);
    std::uint32_t sample_top_p(std::span<const float> scores, double highest);

    bool greedy_;
    double temperature_;
    double top_p_;
    // Whether terms too small to matter may be skipped: only when top-p leaves
    // out a tail of the distribution.
    bool prune_;
    std::mt19937_64 random_;
    std::vector<std::uint32_t> penalised_;  // the window's distinct ids, sorted
    std::vector<Candidate> candidates_;     // ids that may belong to the top-p set
};

}  // namespace app_lib::llm
