#include "llm/generation.h"

#include <exception>

#include "llm/generation_text.h"
#include "ml/thread_scratch.h"

namespace app_lib::llm {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The generation loop proper, under the engine lock with a loaded engine.
Result<std::string> generate(LlmEngine& engine, const std::string& prompt,
                             const GenerationParams& params) {
    auto encoding = engine.tokenizer.encode(prompt, true);
    if (!encoding) return fail(encoding.error().context("tokenizer encode"));
    std::vector<std::uint32_t> tokens(encoding->ids.begin(), encoding->ids.end());
    const std::size_t prompt_length = tokens.size();
    tokens.reserve(prompt_length + params.max_tokens);

    LogitsProcessor processor(kSamplingSeed, params.temperature, kTopP);
    GeneratedText text(engine.tokenizer);
    std::vector<float> scores;
    const auto cancelled = [&] { return params.cancel && params.cancel->is_cancelled(); };
    for (std::size_t step = 0; step < params.max_tokens; ++step) {
        if (cancelled()) break;
        // The prompt first, in pieces when asked (a cancel is heard between
        // them), then the newest token alone.
        const std::size_t first = step == 0 ? 0 : tokens.size() - 1;
        const std::size_t piece =
            step == 0 && params.prompt_piece > 0 ? params.prompt_piece : tokens.size() - first;
        const auto feed = [&](std::size_t from) {
            const std::size_t count = std::min(piece, tokens.size() - from);
            return forward_logits(engine, std::span(tokens).subspan(from, count), from);
        };
        auto logits = feed(first);
        for (std::size_t from = first + piece; logits && from < tokens.size(); from += piece) {
            if (cancelled()) return text.text();
            logits = feed(from);
        }
        if (!logits) return fail(logits.error());
        scores.assign(logits->begin(), logits->end());
        auto next = processor.sample_next_token(scores, tokens);
        if (!next) return fail(next.error());
        if (*next == engine.eos_token_id) break;
        tokens.push_back(*next);
        const std::size_t sent = text.text().size();
        if (text.update(std::span(tokens).subspan(prompt_length)) && params.on_text &&
            !params.on_text(std::string_view(text.text()).substr(0, sent), text.text())) {
            break;
        }
    }
    return text.text();
}

// What a run grew (the key/value cache, the step rows, the kernels' working
// buffers, all sized by its prompt) goes with it: an idle model keeps its
// weights alone.
void release_generation_memory(LlmEngine& engine) {
    clear_model_cache(engine);
    ml::release_working_buffers();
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
        auto text = generate(engine, prompt, params);
        release_generation_memory(engine);
        return text;
    } catch (...) {
        // The lock is poisoned on the way out: readers see no model from now on.
        state.status->publish(std::nullopt);
        throw;
    }
}

}  // namespace app_lib::llm
