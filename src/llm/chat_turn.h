// Records that the question-answering commands read from the user interface:
// the earlier turns of a conversation sent as the `history` argument of `qa_query`.
#pragma once

#include <string>
#include <vector>

#include "lib/error.h"
#include "lib/json.h"

namespace app_lib::llm {

struct ChatTurn {
    std::string role;  // "user" or "assistant"; other roles are read and later dropped
    std::string content;

    friend bool operator==(const ChatTurn&, const ChatTurn&) = default;
};

// Reads one turn in its object form or as a two-string array, role first.
Result<ChatTurn> chat_turn_from_json(const json::Json& value);
// Reads the `history` argument of a `qa_query` call, oldest turn first; a
// missing or null history has no turns. The error is the command's
// invalid-arguments answer.
Result<std::vector<ChatTurn>> chat_history_from_invoke(const json::Json& arguments);

}  // namespace app_lib::llm
