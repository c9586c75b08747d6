// The language-model commands on tiny decoders served by the loopback hub.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/command_harness.h"
#include "support/test_llm.h"

namespace app_lib::test {
namespace {

using testing::ElementsAre;

// Runs the language-model commands against models served by the loopback hub and compares replies,
// llm-status payloads and the later status. The hub is a member, so it exists before the
// constructor body asks it for the balanced profile's state, which then replaces the one set up by
// the base harness. Each test is a sequence: a step relies on the model and events left by the
// step before, so moving a call changes the expected values.
struct LlmHarness : CommandHarness {
    LlmHarness() { state().llm = hub.state("balanced"); }
    TestLlmHub hub;
};

TEST(LlmCommands, StatusLoadReplaceAndUnload) {
    LlmHarness harness;
    const auto status = harness.call("llm_status").value();
    EXPECT_EQ(json::dump(status["available_models"][1]),
              R"j({"id":"qwen2.5-3b-q4","display_name":"Qwen2.5 3B Instruct (Q4)",)j"
              R"("size_mb":2100,"ram_mb":3000})");
    EXPECT_EQ(status["available_models"].size(), 3u);
    EXPECT_EQ(status["available_models"][2]["id"], "qwen2.5-7b-q4");
    EXPECT_EQ(status["loaded"], false);
    EXPECT_EQ(status["model_id"], nullptr);
    EXPECT_EQ(status["default_model_id"], "qwen2.5-0.5b");

    // No id, and a null id, load the default model; the mode does not matter.
    harness.state().app_mode->store(tasks::AppMode::gaming);
    ASSERT_TRUE(harness.call("llm_load", {{"modelId", nullptr}}));
    EXPECT_EQ(harness.call("llm_status").value()["model_id"], "qwen2.5-0.5b");
    // Nothing is unloaded first: a second load replaces the loaded model, and its "loading"
    // payload already reports loaded as false.
    ASSERT_TRUE(harness.call("llm_load", {{"modelId", "qwen2.5-3b-q4"}}));
    std::vector<std::string> sent;
    // Takes the payloads of both loads, two for each. Comparing dumped text also fixes the order
    // of the keys.
    for (const auto& payload : harness.app->payloads("llm-status"))
        sent.push_back(json::dump(payload));
    EXPECT_THAT(sent, ElementsAre(R"({"loaded":false,"loading":true,"model_id":"qwen2.5-0.5b"})",
                                  R"({"loaded":true,"loading":false,"model_id":"qwen2.5-0.5b"})",
                                  R"({"loaded":false,"loading":true,"model_id":"qwen2.5-3b-q4"})",
                                  R"({"loaded":true,"loading":false,"model_id":"qwen2.5-3b-q4"})"));
    EXPECT_EQ(harness.call("get_model_loaded_status").value()["llm"], true);

    harness.app->clear_events();
    // Ids are matched by case, so "Qwen2.5-0.5B" is not "qwen2.5-0.5b". The error payload
    // describes the failed attempt only; the 3B model loaded before stays in place, as the status
    // call below shows.
    auto unknown = harness.call("llm_load", {{"modelId", "Qwen2.5-0.5B"}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "unknown model: Qwen2.5-0.5B");
    EXPECT_EQ(json::dump(harness.app->payloads("llm-status").back()),
              R"({"loaded":false,"loading":false,"error":"unknown model: Qwen2.5-0.5B"})");
    EXPECT_EQ(harness.call("llm_status").value()["model_id"], "qwen2.5-3b-q4");

    for (int round = 0; round < 2; ++round) {  // also with nothing loaded
        ASSERT_TRUE(harness.call("llm_unload"));
        EXPECT_EQ(json::dump(harness.app->payloads("llm-status").back()),
                  R"({"loaded":false,"model_id":null})");
    }
    EXPECT_EQ(harness.call("llm_status").value()["loaded"], false);
}

TEST(LlmCommands, RetryLoadsTheProfilesModel) {
    LlmHarness harness;
    // A retry follows the profile, so balanced gives the 3B model, where llm_load with a null id
    // gives the 0.5B default.
    ASSERT_TRUE(harness.call("retry_model_download", {{"modelKey", "llm"}}));
    EXPECT_EQ(harness.call("llm_status").value()["model_id"], "qwen2.5-3b-q4");

    LlmHarness lite;
    // The lite state must replace the balanced one before the call, because the refusal comes from
    // the profile.
    lite.state().llm = lite.hub.state("lite");
    EXPECT_EQ(lite.call("retry_model_download", {{"modelKey", "llm"}}).error().message(),
              "ai_disabled");
}

}  // namespace
}  // namespace app_lib::test
