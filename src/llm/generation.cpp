#include "llm/generation.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <numeric>

namespace app_lib::llm {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// A decoder renders an unfinished multi-byte character at the end as U+FFFD
// until its last token arrives.
bool ends_inside_character(std::string_view text) {
    return text.ends_with(kReplacementCharacter);
}

// The generation loop proper, under the engine lock with a loaded engine.
Result<std::string> generate(LlmEngine& engine, const std::string& prompt,
                             const GenerationParams& params) {
    auto encoding = engine.tokenizer.encode(prompt, true);
    if (!encoding) return fail(encoding.error().context("tokenizer encode"));
    std::vector<std::uint32_t> tokens(encoding->ids.begin(), encoding->ids.end());
    const std::size_t prompt_length = tokens.size();
    tokens.reserve(prompt_length + params.max_tokens);

    LogitsProcessor processor(kSamplingSeed, params.temperature, kTopP);
    clear_model_cache(engine);
    std::vector<float> scores;
    auto next_after = [&](std::span<const std::uint32_t> run,
                          std::size_t position) -> Result<std::uint32_t> {
        auto logits = forward_logits(engine, run, position);
        if (!logits) return fail(logits.error());
        scores.assign(logits->begin(), logits->end());
        return processor.sample_next_token(scores, tokens);
    };

    auto next = next_after(tokens, 0);
    if (!next) return fail(next.error());
    std::string text;
    for (std::size_t step = 0; step < params.max_tokens; ++step) {
        if (params.cancel && params.cancel->is_cancelled()) break;
        if (*next == engine.eos_token_id) break;
        tokens.push_back(*next);
        auto decoded = engine.tokenizer.decode(std::span(tokens).subspan(prompt_length), true);
        if (decoded && decoded->size() > text.size() && !ends_inside_character(*decoded)) {
            std::string previous = std::exchange(text, std::move(*decoded));
            if (params.on_text && !params.on_text(previous, text)) break;
        }
        next = next_after(std::span(tokens).last(1), tokens.size() - 1);
        if (!next) return fail(next.error());
    }
    return text;
}

}  // namespace

Result<std::string> run_generation(const LlmState& state, const PromptBuilder& build_prompt,
                                   const GenerationParams& params) {
    if (auto fetched = prefetch_profile_model(state); !fetched) return fail(fetched.error());
    auto slot = state.engine->lock();
    try {
        if (auto ready = ensure_engine_locked(state, slot); !ready) return fail(ready.error());
        const std::string prompt = build_prompt();
        LlmEngine& engine = **slot;
        engine.last_used = SteadyClock::now();
        state.status->touch(engine.last_used);
        return generate(engine, prompt, params);
    } catch (...) {
        // The lock is poisoned on the way out: readers see no model from now on.
        state.status->publish(std::nullopt);
        throw;
    }
}

LogitsProcessor::LogitsProcessor(std::uint64_t seed, double temperature, double top_p)
    : greedy_(temperature < kGreedyBelow),
      temperature_(temperature),
      top_p_(top_p),
      random_(seed) {}

Result<std::uint32_t> LogitsProcessor::sample_next_token(std::span<float> scores,
                                                         std::span<const std::uint32_t> tokens) {
    if (scores.empty()) return fail("sample: no scores");
    apply_repeat_penalty(scores, tokens);
    if (greedy_) {
        return static_cast<std::uint32_t>(std::ranges::max_element(scores) - scores.begin());
    }
    return sample_top_p(scores);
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

// softmax(scores / T), then the smallest leading set of the most probable ids
// whose sum reaches top-p, drawn in proportion. Only the leading part of the
// order is sorted: at low temperatures it is a handful of ids out of 150,000.
std::uint32_t LogitsProcessor::sample_top_p(std::span<const float> scores) {
    const std::size_t n = scores.size();
    const double max_score = *std::ranges::max_element(scores);
    probabilities_.resize(n);
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        probabilities_[i] = std::exp((scores[i] - max_score) / temperature_);
        total += probabilities_[i];
    }
    order_.resize(n);
    std::iota(order_.begin(), order_.end(), 0u);
    const auto more_probable = [&](std::uint32_t a, std::uint32_t b) {
        return probabilities_[a] != probabilities_[b] ? probabilities_[a] > probabilities_[b]
                                                      : a < b;
    };

    const double threshold = top_p_ * total;
    double kept = 0.0;
    std::size_t kept_count = 0;
    for (std::size_t sorted = std::min<std::size_t>(64, n);; sorted = std::min(sorted * 8, n)) {
        std::partial_sort(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(sorted),
                          order_.end(), more_probable);
        kept = 0.0;
        kept_count = 0;
        while (kept_count < sorted && kept < threshold)
            kept += probabilities_[order_[kept_count++]];
        if (kept >= threshold || sorted == n) break;
    }

    double draw = std::uniform_real_distribution<double>(0.0, kept)(random_);
    for (std::size_t i = 0; i < kept_count; ++i) {
        draw -= probabilities_[order_[i]];
        if (draw < 0.0) return order_[i];
    }
    return order_[kept_count - 1];
}

}  // namespace app_lib::llm
