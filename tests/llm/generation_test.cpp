// The decoding loop: the repeat penalty and the two sampling modes on chosen
// scores, then whole runs on tiny decoders (random and scripted) for the fixed
// seed, the token budget, end-of-sequence, cancellation, split characters and
// the failures, and the one-shot generations with no model for the profile.
#include <gtest/gtest.h>

#include <map>
#include <numeric>

#include "llm/generation.h"
#include "llm/one_shot.h"
#include "llm/prompts.h"
#include "support/temp_dir.h"
#include "support/test_llm.h"

namespace app_lib::llm {
namespace {

TEST(RepeatPenalty, PenalisesEachIdOfTheWindowOnce) {
    const std::vector<std::uint32_t> long_run = [] {
        std::vector<std::uint32_t> ids(44, 0);  // outside the last 256
        ids.resize(300, 1);
        return ids;
    }();
    const struct {
        std::vector<float> scores;
        std::vector<std::uint32_t> tokens;
        std::vector<float> penalised;
    } cases[] = {
        {{2.0f, -2.0f, 3.0f}, {0, 1, 0, 0, 0}, {2.0f / 1.12f, -2.0f * 1.12f, 3.0f}},
        {{0.0f, 1.0f}, {0, 7}, {0.0f, 1.0f}},  // an id past the scores is skipped
        {{1.0f, 1.0f}, long_run, {1.0f, 1.0f / 1.12f}},
        {{1.0f}, {}, {1.0f}},
    };
    for (const auto& c : cases) {
        LogitsProcessor greedy(kSamplingSeed, 0.0, kTopP);
        std::vector<float> scores = c.scores;
        ASSERT_TRUE(greedy.sample_next_token(scores, c.tokens));
        for (std::size_t i = 0; i < scores.size(); ++i) {
            EXPECT_FLOAT_EQ(scores[i], c.penalised[i]) << i;
        }
    }
}

TEST(Sampling, GreedyBelowTheThresholdTakesTheFirstHighestScore) {
    for (const double temperature : {0.0, 0.9e-7}) {
        LogitsProcessor processor(kSamplingSeed, temperature, kTopP);
        EXPECT_TRUE(processor.greedy());
        std::vector<float> scores{1.0f, 5.0f, 5.0f, 1.12f};
        const std::vector<std::uint32_t> tokens{3};
        EXPECT_EQ(processor.sample_next_token(scores, tokens).value(), 1u);
    }
    EXPECT_FALSE(LogitsProcessor(kSamplingSeed, 1e-7, kTopP).greedy());
}

TEST(Sampling, TopPDrawsOnlyFromTheSmallestSetReachingTheThreshold) {
    // Probabilities 0.5, 0.3, 0.15, 0.05: the last lies beyond 0.9.
    const std::vector<float> scores{std::log(0.5f), std::log(0.3f), std::log(0.15f),
                                    std::log(0.05f)};
    LogitsProcessor processor(kSamplingSeed, 1.0, kTopP);
    LogitsProcessor same_seed(kSamplingSeed, 1.0, kTopP);
    std::map<std::uint32_t, int> drawn;
    for (int i = 0; i < 3000; ++i) {
        std::vector<float> a = scores, b = scores;
        const std::uint32_t id = processor.sample_next_token(a, {}).value();
        EXPECT_EQ(same_seed.sample_next_token(b, {}).value(), id);
        ++drawn[id];
    }
    EXPECT_EQ(drawn.count(3), 0u);
    EXPECT_NEAR(drawn[0] / 3000.0, 0.5 / 0.95, 0.05);
    EXPECT_NEAR(drawn[1] / 3000.0, 0.3 / 0.95, 0.05);
    EXPECT_NEAR(drawn[2] / 3000.0, 0.15 / 0.95, 0.05);
}

// A run of the scripted decoder with prompt "Hi"; records every grown text.
struct Recorded {
    Result<std::string> text;
    std::vector<std::string> texts;
};

Recorded run(const LlmState& state, std::size_t max_tokens,
             std::optional<runtime::CancelFlag> cancel = std::nullopt,
             std::size_t cancel_after = 0) {
    Recorded recorded;
    const auto on_text = [&](std::string_view, std::string_view current) {
        recorded.texts.emplace_back(current);
        if (cancel && recorded.texts.size() == cancel_after) cancel->cancel();
        return true;
    };
    recorded.text = run_generation(
        state, [] { return std::string("Hi"); },
        GenerationParams{
            .temperature = 0.2, .max_tokens = max_tokens, .cancel = cancel, .on_text = on_text});
    return recorded;
}

TEST(RunGeneration, StopsAtTheBudgetAtEndOfSequenceOrWhenCancelled) {
    test::TestLlmHub hub({.prompt = "Hi", .pieces = {"one", " two", " three"}});
    const LlmState state = hub.state("balanced");
    const struct {
        std::size_t max_tokens;
        std::optional<runtime::CancelFlag> cancel;
        std::size_t cancel_after;
        std::string text;
    } cases[] = {
        {10, std::nullopt, 0, "one two three"},  // then end-of-sequence
        {2, std::nullopt, 0, "one two"},        {0, std::nullopt, 0, ""},
        {10, runtime::CancelFlag(), 1, "one"},  {10, runtime::CancelFlag(), 0, ""},
    };
    for (const auto& c : cases) {
        if (c.cancel && c.cancel_after == 0) c.cancel->cancel();  // set before the run
        const Recorded recorded = run(state, c.max_tokens, c.cancel, c.cancel_after);
        EXPECT_EQ(recorded.text.value(), c.text) << c.max_tokens;
        EXPECT_EQ(recorded.texts.empty() ? "" : recorded.texts.back(), c.text);
    }
    // An immediate end-of-sequence is an empty success.
    test::TestLlmHub silent({.prompt = "Hi", .pieces = {}});
    EXPECT_EQ(generate_completion(silent.state(), "Hi").value(), "");
}

TEST(RunGeneration, HoldsBackATextThatEndsInsideACharacter) {
    test::TestLlmHub hub({.prompt = "Hi", .pieces = {"A", "\xC3", "\xA9", "B", "\xE2", "\x82"}});
    const Recorded recorded = run(hub.state(), 10);
    EXPECT_EQ(recorded.texts, (std::vector<std::string>{"A", "A\xC3\xA9",
                                                        "A\xC3\xA9"
                                                        "B"}));
    EXPECT_EQ(recorded.text.value(),
              "A\xC3\xA9"
              "B");  // the unfinished euro sign is dropped
}

TEST(RunGeneration, IsRepeatableWithTheFixedSeed) {
    test::TestLlmHub hub;
    for (const char* id : {"qwen2.5-0.5b", "qwen2.5-3b-q4"}) {
        const LlmState state = hub.state("lite");
        ASSERT_TRUE(load_llm_by_id(state, id));
        for (const double temperature : {0.0, 0.7}) {
            const GenerationParams params{.temperature = temperature,
                                          .max_tokens = 12,
                                          .cancel = std::nullopt,
                                          .on_text = {}};
            const auto prompt = [] { return std::string("Once upon a time"); };
            const auto first = run_generation(state, prompt, params);
            ASSERT_TRUE(first) << first.error().message();
            EXPECT_EQ(run_generation(state, prompt, params).value(), *first) << id;
        }
    }
}

TEST(RunGeneration, ReportsAPromptThatCannotBeEncoded) {
    test::TestLlmHub hub({.prompt = "Hi", .pieces = {"one"}});
    auto failed = generate_completion(hub.state(), "bad \xFF text");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with("tokenizer encode: "))
        << failed.error().message();
}

TEST(OneShotGenerations, FailWithAiDisabledWhenTheProfileSelectsNoModel) {
    test::TempDir models;
    runtime::Runtime runtime(1, 2);
    const LlmState state = new_llm_state(models.path(), true, "lite");
    const runtime::CancelFlag cancel;
    const Result<std::string> outcomes[] = {
        generate_rename_reply(state, "a.txt", "txt", "text"),
        generate_hyde_reply(state, "q"),
        generate_followup_reply(state, "q", "a"),
        generate_summary_reply(state, "text", cancel),
        generate_completion(state, "p"),
        generate_rename_suggestions(runtime, state, "a.txt", "txt", "text").get(),
        generate_hyde_fragment(runtime, state, "q").get(),
        generate_followups(runtime, state, "q", "a").get(),
        generate_summary_text(runtime, state, "text", cancel).get(),
    };
    for (const auto& outcome : outcomes) {
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message(), "ai_disabled");
    }
    EXPECT_FALSE(is_llm_loaded(state));
}

TEST(OneShotGenerations, ReturnTheWholeTextAndStopASummaryWhenItsFlagIsSet) {
    test::TestLlmHub hub({.prompt = build_chatml_prompt({}), .pieces = {"A short", " summary."}});
    const LlmState state = hub.state("max");
    runtime::Runtime runtime(1, 2);
    EXPECT_EQ(
        generate_summary_text(runtime, state, "the document", runtime::CancelFlag()).get().value(),
        "A short summary.");
    runtime::CancelFlag cancelled;
    cancelled.cancel();
    EXPECT_EQ(generate_summary_reply(state, "the document", cancelled).value(), "");
}

}  // namespace
}  // namespace app_lib::llm
