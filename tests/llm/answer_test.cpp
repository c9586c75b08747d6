// The streamed answer: pieces and stop phrases on chosen texts, then whole
// answers of a scripted decoder with their `qa-token` events.
#include <gtest/gtest.h>

#include "lib/utf8.h"
#include "llm/answer.h"
#include "support/recording_app.h"
#include "support/test_llm.h"

namespace app_lib::llm {
namespace {

// The piece is what `current` holds past the byte length of `previous`; the answer is `current` up
// to the stop phrase. The cut does not trim, so "x In conclusion, a " keeps its last space.
// Phrases match by exact case, and the piece is still handed out whole when a phrase is found in
// it.
TEST(AnswerStream, SendsTheGrownTextAndCutsAtTheFirstPhraseOfTheTable) {
    const struct {
        std::string previous, current, piece, answer;
        bool stop;
    } cases[] = {
        {"", "Hello", "Hello", "Hello", false},
        {"Hi", "Hi\n###", "\n###", "Hi", true},
        // "Furthermore," comes before "In conclusion," in the table.
        {"x", "x In conclusion, a Furthermore, b", " In conclusion, a Furthermore, b",
         "x In conclusion, a ", true},
        {"", "in conclusion, fine", "in conclusion, fine", "in conclusion, fine", false},
        {"ab\nRef", "ab\nReferences", "erences", "ab", true},  // spans two pieces
        {"ab", "a\xC3\xA9", "", "a\xC3\xA9", false},           // byte 2 is inside é
        {"", "In today\u2019s fast-paced world", "In today\u2019s fast-paced world", "", true},
        {"", "Summary:\n\nNote: x", "Summary:\n\nNote: x", "Summary:", true},
    };
    for (const auto& c : cases) {
        // A fresh stream for each case, so no answer carries over.
        AnswerStream stream;
        const AnswerStream::Step step = stream.grow(c.previous, c.current);
        EXPECT_EQ(step.piece, c.piece) << c.current;
        EXPECT_EQ(step.stop, c.stop) << c.current;
        EXPECT_EQ(stream.answer(), c.answer) << c.current;
    }
    EXPECT_EQ(answer_stop_phrases.size(), 31u);
    // The order of the table decides which phrase cuts, so moving entries can change answers.
    EXPECT_EQ(answer_stop_phrases[12], "In today's fast-paced");
}

// Runs answers against a scripted decoder and records the events they emit. The question and
// excerpts in `job()` and those in the prompt given to `hub_` are the same text and have to be
// changed together.
class StreamedAnswerTest : public testing::Test {
  protected:
    AnswerJob job(std::string profile = "balanced") {
        // The job holds a plain pointer to the app, which the fixture owns. The budget of 250
        // tokens is far above the seven scripted pieces, so here the stop phrase ends the answer.
        AnswerJob job{
            .events = app_.app.get(),
            .llm = hub_.state(std::move(profile)),
            .history = {},
            .question = "Q?",
            .excerpts = {{"a.txt", 1, "alpha"}},
            .pinned_file_names = {},
            .qa_id = "qa-7",
            .cancel = runtime::CancelFlag(),
            .max_tokens = 250,
            .temperature = 0.2,
            .sparse = true,
        };
        return job;
    }

    // Gives the tokens in the order of their events and checks on the way that each carries the id
    // of its question.
    std::vector<std::string> tokens() const {
        std::vector<std::string> tokens;
        for (const auto& payload : app_.app->payloads("qa-token")) {
            EXPECT_EQ(payload["qa_id"], "qa-7");
            tokens.push_back(payload["token"].get<std::string>());
        }
        return tokens;
    }

    // The two bytes of é arrive as separate pieces, so the stream has to hold the first back until
    // the second comes. `excerpts_` may be used here although it is declared further down, since a
    // static member is set up before any fixture object.
    test::TestLlmHub hub_{{.prompt = build_answer_prompt({}, "Q?", excerpts_, {}),
                           .pieces = {"Hello", " wor", "\xC3", "\xA9", "ld", "\n###", " more"}}};
    test::TestApp app_;

  private:
    inline static const std::vector<AnswerExcerpt> excerpts_{{"a.txt", 1, "alpha"}};
};

TEST_F(StreamedAnswerTest, StreamsWholeCharactersAndReturnsTheAnswerBeforeTheStopPhrase) {
    // Waiting for the future first means that the events are complete when they are read below.
    auto answer = stream_answer(app_.runtime, job()).get();
    EXPECT_EQ(answer.value(), "Hello wor\xC3\xA9ld");
    // The pieces of the phrase have gone out before it was recognised.
    EXPECT_EQ(tokens(), (std::vector<std::string>{"Hello", " wor", "\xC3\xA9", "ld", "\n###"}));
}

// Both a cancel and a spent budget are normal ends: the result is a value, possibly empty, and not
// an error. A flag cancelled beforehand stops the job before its first token.
TEST_F(StreamedAnswerTest, ACancelledQuestionEndsWithTheAnswerSoFar) {
    AnswerJob cancelled = job();
    cancelled.cancel.cancel();
    EXPECT_EQ(generate_streamed_answer(cancelled).value(), "");
    EXPECT_TRUE(tokens().empty());

    AnswerJob short_budget = job();
    // Two tokens allow the first two pieces, "Hello" and " wor".
    short_budget.max_tokens = 2;
    EXPECT_EQ(generate_streamed_answer(short_budget).value(), "Hello wor");
}

// The failure comes back through the future as an error, so a listener to the events alone would
// not hear of it.
TEST_F(StreamedAnswerTest, ALoadFailureEmitsNothing) {
    auto answer = stream_answer(app_.runtime, job("lite")).get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "ai_disabled");
    EXPECT_TRUE(tokens().empty());
}

}  // namespace
}  // namespace app_lib::llm
