/*
 * Decodes earlier chat turns from the JSON arguments of a command. The history reader checks the
 * outer shape and hands each element to the single-turn reader. The first failure ends the read,
 * so a caller gets every turn or an error, never a partial list.
 */
#include "llm/chat_turn.h"

#include "lib/record_json.h"

namespace app_lib::llm {

Result<ChatTurn> chat_turn_from_json(const json::Json& value) {
    ChatTurn turn;
    record_json::RecordReader reader(value, "ChatTurn", 2);
    reader.field("role", turn.role);
    reader.field("content", turn.content);
    // The field reads above are not checked one by one; their errors are collected here.
    if (auto done = reader.finish(); !done) return std::unexpected(done.error());
    return turn;
}

Result<std::vector<ChatTurn>> chat_history_from_invoke(const json::Json& arguments) {
    // Gives every failure the same wrapping, naming the command and the argument.
    auto refuse = [](const Error& reason) {
        return std::unexpected(record_json::invalid_argument("qa_query", "history", reason));
    };
    if (!arguments.is_object()) {
        return refuse(record_json::invalid_type(arguments, "a map of command arguments"));
    }
    auto found = arguments.find("history");
    if (found == arguments.end() || found->is_null()) return std::vector<ChatTurn>{};
    if (!found->is_array()) return refuse(record_json::invalid_type(*found, "a sequence"));

    std::vector<ChatTurn> turns;
    turns.reserve(found->size());
    for (const auto& element : *found) {
        auto turn = chat_turn_from_json(element);
        if (!turn) return refuse(turn.error());
        turns.push_back(std::move(*turn));
    }
    return turns;
}

}  // namespace app_lib::llm
