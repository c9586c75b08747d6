// The widening of a question before its search: synonyms from a fixed table
// in English, German, Turkish and French are appended, so that a question in
// one language also finds documents in another. Nothing typed is changed.
// The model-written widening (a hypothetical passage) sits beside it.
#pragma once

#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/runtime.h"
#include "llm/llm_state.h"

namespace app_lib::llm {

// The question followed by one space and each added synonym; the question
// itself when nothing is added. Words of one or two bytes are never looked up.
std::string expand_question(std::string_view question);

// The query, " | " and the passage the language model writes for it, trimmed;
// the query alone when the passage is blank. Waits for the blocking job; its
// error is the generation's ("ai_disabled" when the profile selects no model).
Result<std::string> hyde_expand_query(runtime::Runtime& runtime, const llm::LlmState& llm,
                                      const std::string& query);

}  // namespace app_lib::llm
