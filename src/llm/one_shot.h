// The one-shot generations: one run of the decoding loop on one prompt, with the
// whole text handed back untouched (callers trim, split and check it), and the
// blocking jobs through which commands run them on the blocking pool.
#pragma once

#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/runtime.h"
#include "llm/llm_state.h"

namespace app_lib::llm {

// File-name suggestions: temperature 0.7, at most 200 tokens.
Result<std::string> generate_rename_reply(const LlmState& llm, std::string_view current_name,
                                          std::string_view extension, std::string_view file_text);
// A hypothetical document fragment for a query: 0.3, at most 120 tokens.
Result<std::string> generate_hyde_reply(const LlmState& llm, std::string_view question);
// Follow-up questions: 0.4, at most 80 tokens.
Result<std::string> generate_followup_reply(const LlmState& llm, std::string_view question,
                                            std::string_view answer);
// A one-sentence summary: 0.2, at most 40 tokens; a set flag stops it and
// returns the text so far as a success.
Result<std::string> generate_summary_reply(const LlmState& llm, std::string_view document_text,
                                           const runtime::CancelFlag& cancel);
// The prompt as given, without a template: 0.2, at most 60 tokens. Runs on the
// caller's thread.
Result<std::string> generate_completion(const LlmState& llm, std::string_view prompt);

// Blocking jobs: each runs its generation on the blocking pool and yields the
// text or the error's text (a job that crashes yields "blocking job panicked: …").
// The model is loaded first, from the caller's thread (a load already under
// way is joined), so that a job never waits on the pool for a download.
using GenerationJob = runtime::BlockingJob<std::string>;
GenerationJob generate_rename_suggestions(runtime::Runtime& runtime, LlmState llm,
                                          std::string current_name, std::string extension,
                                          std::string file_text);
GenerationJob generate_hyde_fragment(runtime::Runtime& runtime, LlmState llm, std::string question);
GenerationJob generate_followups(runtime::Runtime& runtime, LlmState llm, std::string question,
                                 std::string answer);

}  // namespace app_lib::llm
