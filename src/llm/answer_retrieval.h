// The retrieval half of answering a question, as plain functions: which hits
// become excerpts, the citations sent to the chat, the conversation turns
// kept, and the answer's budget.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "llm/chat_turn.h"
#include "llm/prompts.h"
#include "search/records.h"

namespace app_lib::llm {

// In hit order: at most two hits per file, the first five whatever their
// score and later ones only from 0.05 up, at most eight in all.
std::vector<search::SearchResult> select_excerpt_hits(
    const std::vector<search::SearchResult>& hits);

// The `qa-citations` entries, numbered from 1 in hit order.
json::OrderedJson citations_json(const std::vector<search::SearchResult>& hits);

// The file names of the pinned files that the hits come from, each once.
std::vector<std::string> pinned_names(const std::vector<search::SearchResult>& hits);

// User and assistant turns with trimmed, non-empty content; other roles go.
std::vector<llm::PromptTurn> answer_history(const std::vector<ChatTurn>& turns);

struct AnswerBudget {
    bool sparse = false;
    std::uint32_t max_tokens = 0;
    float temperature = 0.0f;
};
// Short contexts (below 600 characters of excerpts in all) get a short, plain answer.
AnswerBudget answer_budget(const std::vector<std::string>& excerpt_texts);

}  // namespace app_lib::llm
