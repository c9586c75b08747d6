// The answer step of the evaluation programs: the language model answers a
// question from the excerpts of the kept hits, on the blocking pool, while the
// run waits. No events are sent and nothing cancels a started answer.
#pragma once

#include <string>
#include <vector>

#include "lib/error.h"
#include "lib/runtime.h"
#include "llm/llm_state.h"
#include "llm/prompts.h"

namespace app_lib::evaluation {

// The chat panel's answer: the budget follows the excerpts' length (80 tokens
// at temperature 0 below 600 characters, else 250 at 0.2), and the answer is
// cut at the first stop phrase.
Result<std::string> generate_answer(runtime::Runtime& runtime, const llm::LlmState& llm,
                                    std::string question, std::vector<llm::AnswerExcerpt> excerpts,
                                    std::vector<std::string> pinned_file_names);

// An answer within a conversation: the earlier turns in the prompt, 250 tokens
// at temperature 0.2, ended by the model alone.
Result<std::string> generate_chat_answer(runtime::Runtime& runtime, const llm::LlmState& llm,
                                         std::vector<llm::PromptTurn> history, std::string question,
                                         std::vector<llm::AnswerExcerpt> excerpts);

}  // namespace app_lib::evaluation
