// The decoding loop: the repeat penalty and the two sampling modes on chosen
// scores (the fast sampler against the plain one over every id), the text of
// the generated ids decoded step by step against the whole decode, then whole
// runs on tiny decoders (random and scripted) for the fixed seed, the token
// budget, end-of-sequence, cancellation, a prompt fed in pieces, split
// characters and the failures, and the one-shot generations with no model for
// the profile.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <random>

#include "llm/generation.h"
#include "llm/generation_text.h"
#include "llm/one_shot.h"
#include "llm/prompts.h"
#include "support/temp_dir.h"
#include "support/test_llm.h"

namespace app_lib::llm {
namespace {

// Checks token generation from a single draw up to whole runs. The sampler tests hand a
// LogitsProcessor a score vector, which it penalises in place, and compare the returned id with a
// worked value or with plain_top_p, a slower reference using a generator with the same seed. The
// run tests take an LlmState from a TestLlmHub, call run_generation on it and look at the returned
// text, the texts passed to the hook and the positions left in the decoder.
TEST(RepeatPenalty, PenalisesEachIdOfTheWindowOnce) {
    // Forty-four 0s, then 256 1s. Id 0 lies just outside the last 256 ids, so its score stays 1.0,
    // while id 1 is penalised once, to 1 / 1.12, for its 256 occurrences.
    const std::vector<std::uint32_t> long_run = [] {
        std::vector<std::uint32_t> ids(44, 0);  // outside the last 256
        ids.resize(300, 1);
        return ids;
    }();
    const struct {
        std::vector<float> scores;
        std::vector<std::uint32_t> tokens;
        // A positive score is divided by 1.12 and a negative one multiplied by it, so both fall:
        // 2.0 becomes about 1.786 and -2.0 becomes -2.24. In the first case id 0 occurs four times
        // and is still divided once, and id 2, which does not occur, keeps 3.0.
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
    // The threshold itself already counts as sampling: 0.9e-7 is greedy, 1e-7 is not.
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
    // The running sum goes 0.5, 0.8, 0.95 and first reaches 0.9 at id 2, so id 3 is cut. The
    // remaining shares grow by 1 / 0.95, to about 0.526, 0.316 and 0.158.
    EXPECT_EQ(drawn.count(3), 0u);
    EXPECT_NEAR(drawn[0] / 3000.0, 0.5 / 0.95, 0.05);
    EXPECT_NEAR(drawn[1] / 3000.0, 0.3 / 0.95, 0.05);
    EXPECT_NEAR(drawn[2] / 3000.0, 0.15 / 0.95, 0.05);
}

// The plain top-p draw: every term in id order, every id sorted by falling
// probability (ties by id), the leading set reaching top-p, one draw.
std::uint32_t plain_top_p(std::span<const float> scores, double temperature, double top_p,
                          std::mt19937_64& random) {
    // Subtracting the highest score makes the largest term exp(0) = 1. Without it, scores near
    // 3000 at temperature 0.05 would need exp(60000), which overflows a double. The scores must
    // not be empty and their maximum must be finite.
    const double highest = *std::ranges::max_element(scores);
    std::vector<double> terms(scores.size());
    double total = 0.0;
    for (std::size_t i = 0; i < scores.size(); ++i) {
        terms[i] = std::exp((scores[i] - highest) / temperature);
        total += terms[i];
    }
    std::vector<std::uint32_t> order(scores.size());
    std::iota(order.begin(), order.end(), 0u);
    std::ranges::sort(order, [&](std::uint32_t a, std::uint32_t b) {
        // Breaking ties by id leaves one possible order for equal terms, as in the rounded scores
        // below, so the drawn id is well defined.
        return terms[a] != terms[b] ? terms[a] > terms[b] : a < b;
    });
    // The terms are not normalised, so top-p is scaled by their sum instead. With top-p 1.0 the
    // sum in sorted order can fall short of the total by rounding; the loop then ends at the last
    // id.
    const double threshold = top_p * total;
    double kept = 0.0;
    std::size_t count = 0;
    while (count < order.size() && kept < threshold) kept += terms[order[count++]];
    // One draw per call keeps this generator in step with a processor that started from the same
    // seed.
    double draw = std::uniform_real_distribution<double>(0.0, kept)(random);
    for (std::size_t i = 0; i < count; ++i) {
        // Walks the kept terms as adjacent intervals: with terms 1.0 and 0.5, a draw of 1.2 is 0.2
        // after the first and negative after the second, so the second id is returned.
        draw -= terms[order[i]];
        if (draw < 0.0) return order[i];
    }
    // Reached when rounding leaves the draw at zero or just above after the last subtraction; the
    // last kept id then takes it. At least one id is kept, because the threshold is positive.
    return order[count - 1];
}

std::vector<float> normal_scores(std::size_t count, float mean, float spread, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(mean, spread);
    std::vector<float> scores(count);
    for (float& score : scores) score = normal(random);
    return scores;
}

TEST(Sampling, ChoosesTheSameIdsAsThePlainDrawOverEveryId) {
    const std::vector<float> spread = normal_scores(151'936, 0.0f, 2.5f, 1);
    std::vector<float> peaked = normal_scores(151'936, 0.0f, 2.5f, 2);
    // Three ids stand far above the rest, the very last one among them, so a sampler that left out
    // the end of the range would miss a likely id.
    for (const std::size_t id : {70'000u, 5u, 151'935u}) peaked[id] += 12.0f;
    std::vector<float> ties = normal_scores(3'000, 0.0f, 2.0f, 3);
    for (float& score : ties) score = std::round(score * 2.0f) / 2.0f;  // many equal terms
    std::vector<float> masked = normal_scores(1'000, 0.0f, 1.0f, 4);
    for (std::size_t i = 0; i < masked.size(); i += 2) {
        // The term of such a score is exp(-inf) = 0, so it adds nothing to the total.
        masked[i] = -std::numeric_limits<float>::infinity();
    }
    const struct {
        const char* name;
        std::vector<float> scores;
    } cases[] = {
        {"spread", spread},
        {"peaked", peaked},
        {"flat", normal_scores(20'000, 0.0f, 0.3f, 5)},
        {"ties", ties},
        {"masked", masked},
        {"far from zero", normal_scores(50'000, 3000.0f, 4.0f, 6)},
    };
    for (const auto& c : cases) {
        for (const double temperature : {0.05, 0.2, 0.7, 1.5}) {
            for (const double top_p : {kTopP, 0.5, 1.0}) {
                // Both sides restart from the same seed for each combination and then run three
                // steps, so an extra or missing draw in one step would shift the numbers of the
                // next.
                LogitsProcessor processor(kSamplingSeed, temperature, top_p);
                std::mt19937_64 random(kSamplingSeed);
                std::vector<float> scores = c.scores;
                for (int step = 0; step < 3; ++step) {
                    // Moves the score at index 997 to id 0. The offset has to stay within the
                    // smallest vector, the 1000 masked scores.
                    std::ranges::rotate(scores, scores.begin() + 997);  // a new order each step
                    std::vector<float> sampled = scores;
                    EXPECT_EQ(processor.sample_next_token(sampled, {}).value(),
                              plain_top_p(scores, temperature, top_p, random))
                        << c.name << " T=" << temperature << " top-p=" << top_p << " step " << step;
                }
            }
        }
    }
}

TEST(Sampling, RefusesScoresThatAreNotFiniteNumbers) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // One NaN, no finite score, one +inf, and no scores at all. Some -inf among finite scores is
    // accepted, as the masked case above shows.
    const std::vector<float> cases[] = {{1.0f, nan, 2.0f}, {-inf, -inf}, {0.5f, inf}, {}};
    for (const double temperature : {0.0, 0.7}) {
        for (const auto& c : cases) {
            LogitsProcessor processor(kSamplingSeed, temperature, kTopP);
            std::vector<float> scores = c;
            const auto sampled = processor.sample_next_token(scores, {});
            ASSERT_FALSE(sampled) << temperature;
            EXPECT_EQ(sampled.error().message(), c.empty()
                                                     ? "sample: no scores"
                                                     : "sample: the scores are not finite numbers");
        }
    }
}

TEST(GeneratedText, GrowsAtItsEndToTheWholeDecodeOfEveryCompleteStep) {
    const auto tokenizer = tokenizer::Tokenizer::from_file(test::tiny_llm_tokenizer()).value();
    const std::uint32_t ids_in_vocabulary = static_cast<std::uint32_t>(tokenizer.vocab_size());
    for (const unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<std::uint32_t> any(0, ids_in_vocabulary - 1);
        GeneratedText text(tokenizer);
        std::vector<std::uint32_t> ids;
        for (int step = 0; step < 300; ++step) {
            ids.push_back(any(random));
            const std::string before = text.text();
            const bool grown = text.update(ids);
            const std::string whole = tokenizer.decode(ids, true).value();
            EXPECT_EQ(grown, text.text() != before);
            EXPECT_TRUE(text.text().starts_with(before));
            // These bytes are U+FFFD, which the decode yields for an unfinished character. At such
            // a step the text may lag behind the whole decode, so the two are not compared.
            if (!whole.ends_with("\xEF\xBF\xBD")) {
                EXPECT_EQ(text.text(), whole) << "seed " << seed << " step " << step;
            }
        }
    }
}

// A run of the scripted decoder with prompt "Hi"; records every grown text.
struct Recorded {
    Result<std::string> text;
    // Each entry is the whole text so far, the hook's second argument, not the piece just added.
    std::vector<std::string> texts;
};

// cancel_after is the number of hook calls after which the flag is set; 0 never matches, since a
// text has been recorded by the time it is compared. The run hears the flag set in the hook
// because copies of a CancelFlag share their state.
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

// The positions the loaded decoder holds: the prompt and every token fed after it.
std::size_t fed_positions(const LlmState& state) {
    // Takes the engine lock, so it must not be called from a text hook, which runs while that lock
    // is held. A model must be loaded, since the slot is dereferenced.
    auto slot = state.engine->lock();
    return std::visit([](const auto& model) { return model.cached_positions(); }, (*slot)->model);
}

TEST(RunGeneration, StopsAtTheBudgetAtEndOfSequenceOrWhenCancelled) {
    const test::LlmScript script{.prompt = "Hi", .pieces = {"one", " two", " three"}};
    // The expected positions below are relative to the prompt's token count, taken from the
    // model's own tokenizer. The lambda gives up the lock and this hub before the cases begin.
    const std::size_t prompt = [&] {
        test::TestLlmHub hub(script);
        const LlmState state = hub.state("balanced");
        EXPECT_TRUE(ensure_llm_for_profile(state));
        auto slot = state.engine->lock();
        return (*slot)->tokenizer.encode("Hi", true).value().ids.size();
    }();
    // The decoder is fed no token whose successor is not needed, and nothing at
    // all once cancelled: each run has a decoder that holds no more positions
    // than it should feed. Afterwards the decoder holds none: the run's cache
    // went with it.
    const struct {
        std::size_t max_tokens;
        std::optional<runtime::CancelFlag> cancel;
        std::size_t cancel_after;
        std::string text;
        // Feeding a token is what yields the next one. With a budget of ten, the prompt gives
        // "one" and feeding the three pieces gives " two", " three" and end-of-sequence, hence
        // prompt + 3. With a budget of two, " two" is not fed itself, hence prompt + 1. A cancel
        // at "one" leaves the prompt alone.
        std::size_t fed;
    } cases[] = {
        {10, std::nullopt, 0, "one two three", prompt + 3},  // then end-of-sequence
        {2, std::nullopt, 0, "one two", prompt + 1},        {0, std::nullopt, 0, "", 0},
        {10, runtime::CancelFlag(), 1, "one", prompt},      {10, runtime::CancelFlag(), 0, "", 0},
    };
    for (const auto& c : cases) {
        test::LlmScript limited = script;
        limited.context = std::max<std::size_t>(c.fed, 1);
        test::TestLlmHub hub(limited);
        const LlmState state = hub.state("balanced");
        if (c.cancel && c.cancel_after == 0) c.cancel->cancel();  // set before the run
        const Recorded recorded = run(state, c.max_tokens, c.cancel, c.cancel_after);
        ASSERT_TRUE(recorded.text) << recorded.text.error().message();
        EXPECT_EQ(*recorded.text, c.text) << c.max_tokens;
        EXPECT_EQ(recorded.texts.empty() ? "" : recorded.texts.back(), c.text);
        EXPECT_EQ(fed_positions(state), 0u) << c.text;
    }
    // An immediate end-of-sequence is an empty success.
    test::TestLlmHub silent({.prompt = "Hi", .pieces = {}});
    EXPECT_EQ(generate_completion(silent.state(), "Hi").value(), "");
}

TEST(RunGeneration, HoldsBackATextThatEndsInsideACharacter) {
    test::TestLlmHub hub({.prompt = "Hi", .pieces = {"A", "\xC3", "\xA9", "B", "\xE2", "\x82"}});
    const Recorded recorded = run(hub.state(), 10);
    // The byte C3 alone causes no call, as the text has not grown; A9 completes the character and
    // both bytes arrive in one step. Six pieces therefore give three texts.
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
            // Equal texts at 0.7 need the second run to start from the same seed and an empty
            // cache, whatever the first left behind.
            EXPECT_EQ(run_generation(state, prompt, params).value(), *first) << id;
        }
    }
}

// A prompt fed in pieces (so that a cancel is heard between them) leaves the
// model where the whole prompt does.
TEST(RunGeneration, APromptFedInPiecesGivesTheTextOfTheWholePrompt) {
    test::TestLlmHub hub;
    const LlmState state = hub.state("lite");
    ASSERT_TRUE(load_llm_by_id(state, "qwen2.5-0.5b"));
    const auto prompt = [] {
        return std::string("Once upon a time a fox lived in a wood by a lake");
    };
    // A piece size of 0 feeds the prompt in one go and gives the reference. Temperature 0 keeps
    // chance out, so a difference would come from the decoder's state after the prompt.
    const auto text = [&](std::size_t piece) {
        return run_generation(state, prompt,
                              {.temperature = 0.0,
                               .max_tokens = 12,
                               .cancel = runtime::CancelFlag(),
                               .prompt_piece = piece,
                               .on_text = {}})
            .value();
    };
    const std::string whole = text(0);
    EXPECT_EQ(text(3), whole);
    EXPECT_EQ(text(1), whole);
}

TEST(RunGeneration, ReportsAPromptThatCannotBeEncoded) {
    test::TestLlmHub hub({.prompt = "Hi", .pieces = {"one"}});
    // The byte FF cannot occur in UTF-8, so the prompt fails in the tokenizer and the error comes
    // back as a result, before any text is generated.
    auto failed = generate_completion(hub.state(), "bad \xFF text");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with("tokenizer encode: "))
        << failed.error().message();
}

TEST(OneShotGenerations, FailWithAiDisabledWhenTheProfileSelectsNoModel) {
    test::TempDir models;
    runtime::Runtime runtime(2);
    const LlmState state = new_llm_state(models.path(), true, "lite");
    const runtime::CancelFlag cancel;
    // The first five calls return their result directly; the last three take the runtime and
    // return futures, whose get waits. Both paths must carry the same message.
    const Result<std::string> outcomes[] = {
        generate_rename_reply(state, "a.txt", "txt", "text"),
        generate_hyde_reply(state, "q"),
        generate_followup_reply(state, "q", "a"),
        generate_summary_reply(state, "text", cancel),
        generate_completion(state, "p"),
        generate_rename_suggestions(runtime, state, "a.txt", "txt", "text").get(),
        generate_hyde_fragment(runtime, state, "q").get(),
        generate_followups(runtime, state, "q", "a").get(),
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
    EXPECT_EQ(generate_summary_reply(state, "the document", runtime::CancelFlag()).value(),
              "A short summary.");
    runtime::CancelFlag cancelled;
    cancelled.cancel();
    // A flag set before the start gives an empty success, not an error, so the result alone does
    // not tell it from a model that had nothing to say.
    EXPECT_EQ(generate_summary_reply(state, "the document", cancelled).value(), "");
}

}  // namespace
}  // namespace app_lib::llm
