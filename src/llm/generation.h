// The one decoding loop behind every text the language model writes: takes the
// engine (loading the profile's model on demand), encodes the prompt, feeds it
// once, then samples one token per step with a repeat penalty, temperature and
// top-p from a fixed seed, decoding the generated ids after every step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/runtime.h"
#include "llm/llm_state.h"

namespace app_lib::llm {

inline constexpr std::uint64_t kSamplingSeed = 42;
inline constexpr double kTopP = 0.9;
inline constexpr float kRepeatPenalty = 1.12f;
inline constexpr std::size_t kRepeatWindow = 256;
// Below this temperature the next token is the one with the highest score.
inline constexpr double kGreedyBelow = 1e-7;

struct GenerationParams {
    double temperature = 0.0;
    std::size_t max_tokens = 0;
    // When set, the run stops before its next token.
    std::optional<runtime::CancelFlag> cancel;
    // Runs whenever the decoded text has grown, with the text before and after;
    // false stops the run.
    std::function<bool(std::string_view previous, std::string_view current)> on_text;
};

// Built once the engine is ready, under the engine lock; may log.
using PromptBuilder = std::function<std::string()>;

// The generated text; or the load failure ("ai_disabled" when the profile
// selects no model); or the generation failure ("tokenizer encode: …", a
// forward step's error), which drops the partial text. Holds the engine lock
// from start to end. A decoded text that ends inside a character is held back
// until the character is complete, so no text ever ends in a broken character.
Result<std::string> run_generation(const LlmState& state, const PromptBuilder& build_prompt,
                                   const GenerationParams& params);

// Sampling mode and random generator of one run; buffers are kept between steps.
class LogitsProcessor {
  public:
    LogitsProcessor(std::uint64_t seed, double temperature, double top_p);
    bool greedy() const { return greedy_; }

    // Penalises each distinct id of the last kRepeatWindow `tokens` once
    // (s / 1.12 when s >= 0, s * 1.12 otherwise), then picks the next id.
    // Changes `scores`.
    Result<std::uint32_t> sample_next_token(std::span<float> scores,
                                            std::span<const std::uint32_t> tokens);

  private:
    void apply_repeat_penalty(std::span<float> scores, std::span<const std::uint32_t> tokens);
    std::uint32_t sample_top_p(std::span<const float> scores);

    bool greedy_;
    double temperature_;
    double top_p_;
    std::mt19937_64 random_;
    std::vector<std::uint32_t> penalised_;  // the window's distinct ids, sorted
    std::vector<std::uint32_t> order_;      // ids by falling probability (leading part)
    std::vector<double> probabilities_;
};

}  // namespace app_lib::llm
