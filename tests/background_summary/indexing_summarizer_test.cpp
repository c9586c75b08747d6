// The folder run's summarizer on a tiny scripted model: it waits for a model
// load only so long, never takes the model from an interactive summary or
// outside `active` mode, and after a failed load rests before it tries again.
#include "background_summary/indexing_summarizer.h"

#include <gtest/gtest.h>

#include <array>

#include "app/summary_worker.h"
#include "hub/model_hub.h"
#include "llm/prompts.h"
#include "support/eventually.h"
#include "support/fake_neighbours.h"
#include "support/hub_server.h"
#include "support/maintenance_fixtures.h"
#include "support/recording_app.h"
#include "support/scoped_env.h"
#include "support/test_llm.h"

namespace app_lib::background_summary {
namespace {

using namespace std::chrono_literals;

// The limit leaves a loaded machine room to load and run the tiny model.
constexpr IndexingSummaryOptions kOptions{.time_limit = 5s, .rest_after_unavailable = 10min};

// Each test works on one file that already has an author in its metadata. This shows both that a
// stored summary is added beside existing keys and that a refused one leaves them untouched.
class IndexingSummarizerTest : public ::testing::Test {
  protected:
    IndexingSummarizerTest() {
        file_id = test::add_indexed_file(db(), {.path = "/docs/plan.md",
                                                .metadata_json = R"({"author":"Ann"})",
                                                .chunks = {"The plan for the garden."}})
                      .id;
    }
    db::Database& db() { return *test_app.state().db; }
    // The model state is put into the app first because the summary context is built from the app.
    // The rest after a failure is measured on the fake clock, so tests can skip ten minutes with
    // advance().
    std::shared_ptr<IndexingSummarizer> summarizer(const llm::LlmState& llm) {
        test_app.state().llm = llm;
        return std::make_shared<IndexingSummarizer>(app::summary_context(*test_app.app), "max",
                                                    kOptions, clock);
    }
    std::string status() { return db().summary_status(file_id); }
    std::optional<std::string> metadata() {
        return db().get_file_by_id(file_id).value()->metadata_json;
    }

    test::TestApp test_app;
    test::FakeClock clock;
    std::int64_t file_id = 0;
};

test::LlmScript garden_script() {
    const std::array turns{llm::PromptTurn{llm::PromptRole::system, "x"},
                           llm::PromptTurn{llm::PromptRole::user, "y"}};
    // The pieces join to " Garden.", and the tests expect "Garden." in the metadata, so the
    // leading space is dropped on the way.
    return {.prompt = llm::build_chatml_prompt(turns), .pieces = {" Garden", "."}};
}

TEST_F(IndexingSummarizerTest, ALoadThatOutlastsTheWaitGoesOnWithoutHoldingTheRun) {
    test::TestLlmHub hub(garden_script());
    // The GGUF entries share one content address; its faults are the 7B entry's.
    hub.server().inject("bartowski/Qwen2.5-7B-Instruct-GGUF", "main",
                        "Qwen2.5-7B-Instruct-Q4_K_M.gguf", {.hold_after = 64});
    const llm::LlmState llm = hub.state("max");
    auto summaries = summarizer(llm);

    EXPECT_FALSE(summaries->generate_file_summary(file_id));  // after one wait
    // Makes sure the load really is stuck in its download, so the quick refusal that follows is
    // about a load still under way.
    ASSERT_TRUE(hub.server().wait_until_held());
    // The next file does not wait for the same load again.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(summaries->generate_file_summary(file_id));
    // A second full wait would take about 5 seconds, so staying under 2.5 shows that it was
    // skipped.
    EXPECT_LT(std::chrono::steady_clock::now() - before, kOptions.time_limit / 2);
    EXPECT_EQ(metadata(), R"({"author":"Ann"})");

    hub.server().release();
    // The load carried on in the background after the summarizer gave up on it, and ends by itself
    // once the server lets go.
    ASSERT_TRUE(test::eventually([&] { return llm::is_llm_loaded(llm); }));
    // Succeeds although the test never advanced the clock: a load that is merely slow does not
    // start the ten-minute rest that a failed one does.
    const Status stored = summaries->generate_file_summary(file_id);
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(metadata(), R"({"author":"Ann","summary":"Garden."})");
}

TEST_F(IndexingSummarizerTest, AFailedLoadIsTriedAgainOnlyAfterTheRest) {
    test::HubServer hub;  // serves no model
    const test::ScopedEnv endpoint(hub::kEndpointEnvVar, hub.endpoint());
    const llm::LlmState llm = llm::new_llm_state(test_app.data_dir.path() / "models", true, "max");
    auto summaries = summarizer(llm);

    EXPECT_FALSE(summaries->generate_file_summary(file_id));
    // The number of requests in one failed load is measured rather than written down, so the test
    // doesn't depend on how many files the loader asks for.
    const std::size_t one_load = hub.requests().size();
    // Without this, the comparisons below would also hold if nothing were ever requested.
    EXPECT_GT(one_load, 0u);
    EXPECT_FALSE(summaries->generate_file_summary(file_id));
    // At 9 minutes 59 seconds the summarizer is still resting, and the request count stays the
    // same.
    clock.advance(kOptions.rest_after_unavailable - 1s);
    EXPECT_FALSE(summaries->generate_file_summary(file_id));
    EXPECT_EQ(hub.requests().size(), one_load);

    // Exactly ten minutes have now passed, which is already enough: the rest ends at the limit,
    // not after it.
    clock.advance(1s);
    llm.load_record->allow_retry();  // the end of the model's own pause after a failure
    EXPECT_FALSE(summaries->generate_file_summary(file_id));
    // Exactly one more load, so neither of the two calls made during the rest reached the server.
    EXPECT_EQ(hub.requests().size(), 2 * one_load);
    EXPECT_EQ(metadata(), R"({"author":"Ann"})");
}

TEST_F(IndexingSummarizerTest, ASummaryOutOfTimeLeavesTheFileAsItWasAndRests) {
    test::TestLlmHub hub(garden_script());
    const llm::LlmState llm = hub.state("max");
    // Loaded in advance, so the time limit below runs out on the generation and not on the load.
    ASSERT_TRUE(llm::ensure_llm_for_profile(llm));
    auto summaries = summarizer(llm);
    {
        // Holds the engine until the end of this block, so the summary can't get its turn within
        // the limit.
        auto busy = llm.engine->lock();  // another generation holds the model
        const Status late = summaries->generate_file_summary(file_id);
        ASSERT_FALSE(late);
        EXPECT_EQ(late.error().message(), "no summary within 5s");
    }
    EXPECT_EQ(metadata(), R"({"author":"Ann"})");
    EXPECT_EQ(status(), "none");
    // The engine is free again and the model is loaded, so only the rest can be the reason for
    // this refusal.
    EXPECT_FALSE(summaries->generate_file_summary(file_id));  // resting
    clock.advance(kOptions.rest_after_unavailable);
    EXPECT_TRUE(summaries->generate_file_summary(file_id));
    EXPECT_EQ(metadata(), R"({"author":"Ann","summary":"Garden."})");
}

TEST_F(IndexingSummarizerTest, GatesComeBeforeTheModel) {
    test::TestLlmHub hub(garden_script());
    auto summaries = summarizer(hub.state("max"));
    // Each row closes one gate and leaves the other open, so the error shows which one refused.
    const struct {
        std::string gate;
        tasks::AppMode mode;
        bool interactive;
        std::string error;
    } cases[] = {
        {"performance mode", tasks::AppMode::performance, false, "mode_blocked:performance"},
        {"interactive summary", tasks::AppMode::active, true, "an interactive summary is running"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gate);
        test_app.state().app_mode->store(c.mode);
        // Lives until the end of its loop pass, so the interactive summary is still running during
        // the call and is over before the next row.
        std::optional<InteractiveSummary> interactive;
        if (c.interactive) interactive.emplace(*test_app.state().activity, clock);
        const Status refused = summaries->generate_file_summary(file_id);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), c.error);
        // Neither the model's load nor the shared cancellation slot was touched.
        EXPECT_FALSE(llm::is_llm_loaded(test_app.state().llm));
        EXPECT_FALSE(test_app.background_generation.is_cancelled());
        // The model was never asked for, so the refusal cost no download.
        EXPECT_TRUE(hub.server().requests().empty());
    }
    EXPECT_EQ(metadata(), R"({"author":"Ann"})");
}

}  // namespace
}  // namespace app_lib::background_summary
