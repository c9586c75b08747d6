// The one decoding loop behind every text the language model writes: takes the
// engine (loading the profile's model on demand), encodes the prompt, feeds it
// once, then samples one token per step with a repeat penalty, temperature and
// top-p from a fixed seed, decoding the new ids after every step.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/runtime.h"
#include "llm/generation_sampling.h"
#include "llm/llm_state.h"

namespace app_lib::llm {

struct GenerationParams {
    double temperature = 0.0;
    std::size_t max_tokens = 0;
    // When set, the run stops before its next token.
    std::optional<runtime::CancelFlag> cancel;
    // Prompt tokens fed per step, so that a cancel is heard between the
    // pieces of a long prompt too; 0: the whole prompt in one step.
    std::size_t prompt_piece = 0;
    // Runs whenever the decoded text has grown, with the text before (a prefix
    // of the text after, ending on a character boundary) and after; false stops
    // the run.
    std::function<bool(std::string_view previous, std::string_view current)> on_text;
};

// Built once the engine is ready, under the engine lock; may log.
using PromptBuilder = std::function<std::string()>;

// The generated text; or the load failure ("ai_disabled" when the profile
// selects no model); or the generation failure ("tokenizer encode: …", a
// forward step's or the sampler's error), which drops the partial text. Holds
// the engine lock from start to end. A decoded text that ends inside a character
// is held back until the character is complete, so no text ever ends in a
// broken character.
Result<std::string> run_generation(const LlmState& state, const PromptBuilder& build_prompt,
                                   const GenerationParams& params);

}  // namespace app_lib::llm
