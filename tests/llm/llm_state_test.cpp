// The language-model state on tiny decoders served by the loopback hub: loads
// by id and by profile, the cache and offline loads, unload and idle time, the
// cancellation slots, interactive turns, load failures and recovery from a
// poisoned engine lock.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>
#include <stdexcept>

#include "hub/model_hub.h"
#include "llm/generation.h"
#include "llm/llm_state.h"
#include "llm/one_shot.h"
#include "support/hub_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_llm.h"

namespace app_lib::llm {
namespace {

using namespace std::chrono_literals;

// Takes an LlmState through loading, use, unloading and failure. Copies of a state share one slot,
// so what a load, a generation or an unload does through one copy is seen through the others. The
// slot is guarded by the engine lock, which a generation holds while its text hook runs, whereas
// the status queries answer without waiting for it. HeldGeneration uses this by parking a
// generation in its hook, and the poisoning test by throwing from one.
class LlmStateTest : public testing::Test {
  protected:
    test::TestLlmHub hub_;
};

TEST_F(LlmStateTest, LoadsByIdAndKeepsTheLoadedModelWhenAnIdIsUnknown) {
    const LlmState state = hub_.state("lite");
    EXPECT_EQ(loaded_llm_model_id(state), std::nullopt);
    ASSERT_TRUE(load_llm_by_id(state, "qwen2.5-0.5b"));
    EXPECT_EQ(loaded_llm_model_id(state), "qwen2.5-0.5b");

    // Ids match exactly: a capital letter or a missing "-q4" makes them unknown.
    for (const char* id : {"Qwen2.5-0.5B", "qwen2.5-7b", ""}) {
        auto loaded = load_llm_by_id(state, id);
        ASSERT_FALSE(loaded) << id;
        EXPECT_EQ(loaded.error().message(), std::string("unknown model: ") + id);
    }
    EXPECT_EQ(loaded_llm_model_id(state), "qwen2.5-0.5b");

    ASSERT_TRUE(load_llm_by_id(state, "qwen2.5-7b-q4"));  // replaces the loaded model
    EXPECT_EQ(loaded_llm_model_id(state), "qwen2.5-7b-q4");
}

TEST_F(LlmStateTest, TheProfileChoosesTheModelOfAnEmptySlotOnly) {
    const struct {
        const char* profile;
        std::optional<std::string> model;  // none: "ai_disabled"
    } cases[] = {
        {"balanced", "qwen2.5-3b-q4"}, {"max", "qwen2.5-7b-q4"}, {"lite", std::nullopt},
        {"Balanced", std::nullopt},    {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // A new state per case starts with an empty slot, which is where the profile counts.
        // Profile names are case-sensitive, so "Balanced" selects nothing, like "lite".
        const LlmState state = hub_.state(c.profile);
        auto ensured = ensure_llm_for_profile(state);
        if (c.model) {
            ASSERT_TRUE(ensured) << c.profile << ": " << ensured.error().message();
        } else {
            ASSERT_FALSE(ensured) << c.profile;
            EXPECT_EQ(ensured.error().message(), "ai_disabled");
        }
        EXPECT_EQ(loaded_llm_model_id(state), c.model) << c.profile;
    }

    const LlmState state = hub_.state("balanced");
    // By profile this slot would get qwen2.5-3b-q4, and after the change to "max" qwen2.5-7b-q4.
    // As it is already filled, neither ensure_llm_for_profile nor a generation replaces the model.
    ASSERT_TRUE(load_llm_by_id(state, "qwen2.5-0.5b"));
    ASSERT_TRUE(ensure_llm_for_profile(state));
    set_llm_profile(state, "max");
    ASSERT_TRUE(generate_completion(state, "hello"));
    EXPECT_EQ(loaded_llm_model_id(state), "qwen2.5-0.5b");
}

TEST_F(LlmStateTest, CachedModelsLoadWithoutTheEndpoint) {
    // These two states are dropped at once; what the loads leave behind is the files in the hub's
    // cache, which later states read.
    ASSERT_TRUE(load_llm_by_id(hub_.state(), "qwen2.5-0.5b"));
    ASSERT_TRUE(load_llm_by_id(hub_.state(), "qwen2.5-3b-q4"));
    const std::size_t requests = hub_.server().requests().size();
    hub_.server().set_reachable(false);

    const LlmState state = hub_.state("balanced");
    EXPECT_TRUE(load_llm_by_id(state, "qwen2.5-0.5b"));
    // The slot has to be emptied first, or ensure_llm_for_profile would keep the loaded model and
    // prove nothing about the cache.
    unload_llm(state);
    EXPECT_TRUE(ensure_llm_for_profile(state));
    EXPECT_EQ(loaded_llm_model_id(state), "qwen2.5-3b-q4");
    EXPECT_EQ(hub_.server().requests().size(), requests);

    // This model was not fetched before. The message names tokenizer.json because a load asks for
    // that file first, and the failure leaves the loaded model in its slot.
    auto uncached = load_llm_by_id(state, "qwen2.5-7b-q4");
    ASSERT_FALSE(uncached);
    EXPECT_TRUE(uncached.error().message().starts_with("download tokenizer.json: request to " +
                                                       hub_.server().endpoint()))
        << uncached.error().message();
    EXPECT_EQ(loaded_llm_model_id(state), "qwen2.5-3b-q4");
}

TEST_F(LlmStateTest, UnloadEmptiesTheSlotAndIdleTimeCountsFromTheLastUse) {
    const LlmState state = hub_.state();
    EXPECT_EQ(llm_idle_time(state), std::nullopt);
    EXPECT_FALSE(is_llm_loaded(state));
    ASSERT_TRUE(ensure_llm_for_profile(state));
    EXPECT_TRUE(is_llm_loaded(state));
    ASSERT_TRUE(llm_idle_time(state));
    EXPECT_LT(*llm_idle_time(state), 5s);

    // Moves the last use an hour back, so the test needs no waiting. Time passing before the next
    // query can only add to the hour.
    state.status->touch(std::chrono::steady_clock::now() - 1h);
    EXPECT_GE(*llm_idle_time(state), 1h);
    ASSERT_TRUE(generate_completion(state, "hello"));  // a generation is a use
    EXPECT_LT(*llm_idle_time(state), 5s);

    const LlmState copy = state;  // copies share the slot
    unload_llm(copy);
    EXPECT_FALSE(is_llm_loaded(state));
    EXPECT_EQ(llm_idle_time(state), std::nullopt);
    EXPECT_EQ(loaded_llm_model_id(state), std::nullopt);
}

TEST(LlmLoadFailures, NameWhatCouldNotBeFetched) {
    test::TempDir models;
    test::HubServer server;
    test::ScopedEnv endpoint(hub::kEndpointEnvVar, server.endpoint());
    const LlmState state = new_llm_state(models.path(), true, "balanced");

    // What was fetched, from where, and why it failed.
    const auto missing = [&](std::string_view what, std::string_view repo, std::string_view file) {
        return fmt::format("download {}: request to {}/{}/resolve/main/{} failed: HTTP status 404",
                           what, server.endpoint(), repo, file);
    };
    auto no_tokenizer = load_llm_by_id(state, "qwen2.5-3b-q4");
    ASSERT_FALSE(no_tokenizer);
    EXPECT_EQ(no_tokenizer.error().message(),
              missing("tokenizer.json", "Qwen/Qwen2.5-3B-Instruct", "tokenizer.json"));

    std::ifstream tokenizer_file(test::tiny_llm_tokenizer(), std::ios::binary);
    server.serve_file("Qwen/Qwen2.5-3B-Instruct", "main", std::string(40, 'e'), "tokenizer.json",
                      std::string(std::istreambuf_iterator<char>(tokenizer_file), {}));
    // With the tokenizer served, the load gets one step further and stops at the GGUF file, which
    // comes from a repository of its own. The failed load by id above started no pause for the
    // profile, or this call would not have reached that file.
    auto no_gguf = ensure_llm_for_profile(state);
    ASSERT_FALSE(no_gguf);
    EXPECT_EQ(no_gguf.error().message(),
              missing("GGUF", "Qwen/Qwen2.5-3B-Instruct-GGUF", "qwen2.5-3b-instruct-q4_k_m.gguf"));
    // The next load for the profile answers at once while the pause runs; a
    // retry the user asked for fetches again.
    const std::size_t asked = server.requests().size();
    auto paused = ensure_llm_for_profile(state);
    ASSERT_FALSE(paused);
    EXPECT_EQ(paused.error().message(), no_gguf.error().message());
    EXPECT_EQ(server.requests().size(), asked);
    allow_llm_retry(state);
    EXPECT_FALSE(ensure_llm_for_profile(state));
    EXPECT_GT(server.requests().size(), asked);
    // The tokenizer stays in the cache under the revision it was served with, although the load as
    // a whole failed.
    EXPECT_TRUE(std::filesystem::exists(models.path() / "models--Qwen--Qwen2.5-3B-Instruct" /
                                        "snapshots" / std::string(40, 'e') / "tokenizer.json"));
    EXPECT_FALSE(is_llm_loaded(state));

    auto no_config = load_llm_by_id(state, "qwen2.5-0.5b");
    ASSERT_FALSE(no_config);
    EXPECT_EQ(no_config.error().message(),
              missing("tokenizer.json", "Qwen/Qwen2.5-0.5B-Instruct", "tokenizer.json"));
}

TEST(LlmCancellation, EachBeginStopsThePreviousGenerationOfItsKindOnly) {
    test::TempDir models;
    const LlmState state = new_llm_state(models.path(), true, "");
    cancel_interactive_generation(state);  // nothing began: nothing to set

    const runtime::CancelFlag first = begin_interactive_generation(state);
    // Beginning a second interactive generation sets the flag of the first. The background flag
    // has a slot of its own, so neither kind disturbs the other.
    const runtime::CancelFlag second = begin_interactive_generation(state);
    const runtime::CancelFlag summary = begin_background_generation(state);
    EXPECT_TRUE(first.is_cancelled());
    EXPECT_FALSE(second.is_cancelled());
    EXPECT_FALSE(summary.is_cancelled());

    cancel_background_generation(state);
    EXPECT_TRUE(summary.is_cancelled());
    EXPECT_FALSE(second.is_cancelled());
    cancel_interactive_generation(state);
    EXPECT_TRUE(second.is_cancelled());
}

// A generation that waits inside its text hook until released.
class HeldGeneration {
  public:
    // Returns once the generation is inside its hook and so holds the engine lock. The task uses
    // this object's promises and waits to be released, so finish must be called before the object
    // goes away; otherwise the future's destructor waits for ever.
    explicit HeldGeneration(const LlmState& state) {
        result_ = std::async(std::launch::async, [this, state] {
            return run_generation(
                state, [] { return std::string("Hi"); },
                GenerationParams{.temperature = 0.0,
                                 .max_tokens = 10,
                                 .cancel = std::nullopt,
                                 .on_text = [this](auto, auto) {
                                     // A promise can be set once, so the hook must run once;
                                     // returning false ends the generation after its first text.
                                     started_.set_value();
                                     release_.get_future().wait();
                                     return false;
                                 }});
        });
        started_.get_future().wait();
    }
    Result<std::string> finish() {
        // The hook is released before the result is awaited; the other order would wait for ever.
        // Call this once, since a second set_value throws.
        release_.set_value();
        return result_.get();
    }

  private:
    std::promise<void> started_, release_;
    // Declared after the promises and so destroyed before them: the destructor of a future from
    // std::async waits for the task, which still uses both promises.
    std::future<Result<std::string>> result_;
};

TEST(LlmConcurrency, StatusQueriesDoNotWaitForAGenerationButUnloadDoes) {
    test::TestLlmHub hub({.prompt = "Hi", .pieces = {"one", " two"}});
    const LlmState state = hub.state("balanced");
    HeldGeneration generation(state);

    auto status = std::async(std::launch::async, [&] {
        return std::tuple(is_llm_loaded(state), loaded_llm_model_id(state),
                          llm_idle_time(state).has_value());
    });
    ASSERT_EQ(status.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(status.get(), std::tuple(true, std::optional<std::string>("qwen2.5-3b-q4"), true));

    auto unload = std::async(std::launch::async, [&] { unload_llm(state); });
    // A timeout is the expected outcome: the unload waits for the engine lock that the held
    // generation keeps.
    EXPECT_EQ(unload.wait_for(100ms), std::future_status::timeout);
    // The result is the text up to the hook's refusal, "one" without " two". This call has to come
    // before unload.get(), which cannot return until the lock is free.
    EXPECT_EQ(generation.finish().value(), "one");
    unload.get();
    EXPECT_FALSE(is_llm_loaded(state));
}

TEST(LlmPoisonedLock, AGenerationRecoversWhereLoadsByIdAndUnloadGiveUp) {
    test::TestLlmHub hub({.prompt = "Hi", .pieces = {"one"}});
    const LlmState state = hub.state("balanced");
    // The exception leaves run_generation while the engine lock is held, which marks the lock as
    // poisoned.
    const auto crash = [](auto, auto) -> bool { throw std::runtime_error("crash"); };
    EXPECT_THROW(
        (void)run_generation(
            state, [] { return std::string("Hi"); },
            GenerationParams{
                .temperature = 0.0, .max_tokens = 5, .cancel = std::nullopt, .on_text = crash}),
        std::runtime_error);
    EXPECT_FALSE(is_llm_loaded(state));
    auto by_id = load_llm_by_id(state, "qwen2.5-0.5b");
    ASSERT_FALSE(by_id);
    EXPECT_EQ(by_id.error().message(), "LLM lock poisoned");

    // The state reports no model after the crash, so this generation loads the profile's model
    // again and completes despite the mark.
    EXPECT_EQ(generate_completion(state, "Hi").value(), "one");
    EXPECT_TRUE(is_llm_loaded(state));
    unload_llm(state);  // does nothing while the mark stays
    EXPECT_TRUE(is_llm_loaded(state));
}

// A background generation's flag is set by the next interactive turn that
// begins, or at once while one lasts.
TEST(InteractiveTurns, ABackgroundGenerationGivesWayToEveryTurn) {
    InteractiveTurns turns;
    const runtime::CancelFlag before;
    turns.give_way_with(before);
    EXPECT_FALSE(before.is_cancelled());
    EXPECT_FALSE(turns.any());
    {
        // The turn lasts as long as this object. Its construction sets the waiting flag, and
        // leaving the block ends the turn, so a flag handed over afterwards stays unset.
        const InteractiveTurns::Turn question(turns);
        EXPECT_TRUE(turns.any());
        EXPECT_TRUE(before.is_cancelled());
        const runtime::CancelFlag during;
        turns.give_way_with(during);
        EXPECT_TRUE(during.is_cancelled());
    }
    EXPECT_FALSE(turns.any());
    const runtime::CancelFlag after;
    turns.give_way_with(after);
    EXPECT_FALSE(after.is_cancelled());
}

}  // namespace
}  // namespace app_lib::llm
