/*
 * Checks how the `history` argument of a call is read into chat turns and how malformed ones are
 * reported. Arguments are written as JSON text, parsed strictly and passed on as a whole object,
 * so a missing key can be tested as well. Error texts are compared in full, which makes their
 * wording part of the contract.
 */
#include <gtest/gtest.h>

#include "llm/chat_turn.h"

namespace app_lib::llm {
namespace {

json::Json parse(std::string_view text) {
    return json::parse_strict(text).value();
}

// A turn is an object, with its fields in any order and unknown ones such as `at` ignored, or a
// pair of role and content. A history that is missing, null or empty gives no turns. Role and
// content are kept as sent, as in `System` and " x ".
TEST(ChatHistory, ReadsTurnsInBothForms) {
    struct Case {
        const char* arguments;
        std::vector<ChatTurn> turns;
    } cases[] = {
        {R"({"question":"q"})", {}},
        {R"({"history":null})", {}},
        {R"({"history":[]})", {}},
        {R"({"history":[{"role":"user","content":"hi","at":[1]},["assistant","hello"]]})",
         {{"user", "hi"}, {"assistant", "hello"}}},
        {R"({"history":[{"content":" x ","role":"System"}]})", {{"System", " x "}}},
    };
    for (const auto& c : cases) {
        auto turns = chat_history_from_invoke(parse(c.arguments));
        ASSERT_TRUE(turns) << c.arguments << ": " << turns.error().message();
        EXPECT_EQ(*turns, c.turns) << c.arguments;
    }
}

// Null is accepted for the whole history but not for a turn or its content. One bad turn fails the
// call, even after a good one.
TEST(ChatHistory, RefusesMalformedTurns) {
    const std::string prefix = "invalid args `history` for command `qa_query`: ";
    struct Case {
        const char* arguments;
        const char* reason;
    } cases[] = {
        {R"({"history":{"role":"user"}})", "invalid type: map, expected a sequence"},
        {R"({"history":"user: hi"})", "invalid type: string \"user: hi\", expected a sequence"},
        {R"({"history":[{"role":"user"}]})", "missing field `content`"},
        {R"({"history":[{"role":"user","content":null}]})",
         "invalid type: null, expected a string"},
        {R"({"history":[{"role":"user","content":"a"},["user"]]})",
         "invalid length 1, expected struct ChatTurn with 2 elements"},
        {R"({"history":[["user","a","b"]]})", "invalid length 3, expected fewer elements in array"},
        {R"({"history":[null]})", "invalid type: null, expected struct ChatTurn"},
        {R"({"history":[42]})", "invalid type: integer `42`, expected struct ChatTurn"},
    };
    for (const auto& c : cases) {
        auto turns = chat_history_from_invoke(parse(c.arguments));
        // Must end the test here, because the next line reads an error that a success does not
        // have.
        ASSERT_FALSE(turns) << c.arguments;
        EXPECT_EQ(turns.error().message(), prefix + c.reason) << c.arguments;
    }
}

}  // namespace
}  // namespace app_lib::llm
