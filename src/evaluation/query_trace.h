// answerprobe's working core: one question run through the chat's answer
// pipeline (the synonym widening, semantic retrieval, the cross-encoder, the
// cut to the answer context and the model's answer), with a line of trace
// for what each stage did.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "evaluation/startup.h"
#include "lib/error.h"
#include "llm/prompts.h"

namespace app_lib::evaluation {

struct QueryTrace {
    std::string text;                   // lines of two-blank indent, each ending in a line feed
    std::optional<std::string> answer;  // as generated, when the model answered
};

// `history` holds the conversation's earlier turns. With `chunks_only` the
// trace ends after the kept chunks and no model is loaded. An error (the
// search's or the answer's) discards the trace.
Result<QueryTrace> trace_query(const std::string& question,
                               const std::vector<llm::PromptTurn>& history,
                               const EvalHandles& handles, runtime::Runtime& runtime,
                               bool chunks_only);

}  // namespace app_lib::evaluation
