// The answer road over a real database, engine and tiny scripted decoder:
// the gates, the events in order with exactly one closing event, citations,
// pinned files, and the model commands around it.
#include <gtest/gtest.h>
#include <thread>

#include "llm/prompts.h"
#include "support/command_harness.h"
#include "support/test_llm.h"

namespace app_lib::test {
namespace {

class QaCommands : public ::testing::Test {
  protected:
    QaCommands() {
        harness.state().llm = hub.state("balanced");
        set("performance_profile", "balanced");
        for (const char* name : {"alpha", "beta"}) {
            auto stored = db().store_file_with_chunks(
                make_file(std::string("/docs/") + name + ".txt"),
                std::vector{make_chunk(0, std::string("invoice total for ") + name)});
            EXPECT_TRUE(stored);
            ids.push_back(stored ? stored->file_id : 0);
        }
        (*harness.state().pipeline->index_changed)();  // as indexing does
    }
    db::Database& db() { return *harness.state().db; }
    void set(std::string_view key, std::string_view value) {
        ASSERT_TRUE(db().set_setting(key, value));
    }
    app::CommandResult ask(std::string question, json::Json pinned = nullptr) {
        return harness.call("qa_query", {{"qaId", "q1"},
                                         {"question", std::move(question)},
                                         {"history", {{{"role", "user"}, {"content", "earlier"}}}},
                                         {"pinnedFileIds", std::move(pinned)}});
    }
    std::vector<std::string> event_names() const {
        std::vector<std::string> names;
        for (const RecordedEvent& event : harness.app->events())
            if (event.name != "qa-token") names.push_back(event.name);
        return names;
    }

    // Every prompt of the tiny model ends alike, so each generation writes these.
    TestLlmHub hub{{.prompt = llm::build_hyde_prompt("x"), .pieces = {"Paid", " in", " full"}}};
    CommandHarness harness;
    std::vector<std::int64_t> ids;
};

TEST_F(QaCommands, RetrievesCitesStreamsAndClosesOnce) {
    auto answer = ask("invoice alpha");
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(*answer, nullptr);
    EXPECT_EQ(event_names(), (std::vector<std::string>{"qa-citations", "qa-complete"}));
    const auto citations = harness.app->payloads("qa-citations")[0];
    EXPECT_EQ(citations["qa_id"], "q1");
    ASSERT_GE(citations["citations"].size(), 1u);
    EXPECT_EQ(citations["citations"][0]["n"], 1);
    EXPECT_EQ(citations["citations"][0]["filename"], "alpha.txt");
    EXPECT_FALSE(harness.app->payloads("qa-token").empty());
    EXPECT_EQ(harness.app->payloads("qa-complete")[0]["answer"], "Paid in full");
}

TEST_F(QaCommands, PinnedFilesAloneAreSearched) {
    ASSERT_TRUE(ask("invoice beta alpha", json::Json::array({ids[1]})));
    const auto citations = harness.app->payloads("qa-citations").at(0)["citations"];
    ASSERT_EQ(citations.size(), 1u);
    EXPECT_EQ(citations[0]["filename"], "beta.txt");

    harness.app->clear_events();
    ASSERT_TRUE(ask("invoice", json::Json::array({999})));
    EXPECT_EQ(event_names(), std::vector<std::string>{"qa-empty"});
    EXPECT_EQ(harness.app->payloads("qa-empty")[0]["message"],
              "The pinned document(s) don't contain anything matching that question.");

    harness.app->clear_events();
    ASSERT_TRUE(ask("zebra crossing", json::Json::array()));  // an empty list pins nothing
    EXPECT_EQ(harness.app->payloads("qa-empty").at(0)["message"],
              "I couldn't find relevant info in your files. Try different keywords.");
}

TEST_F(QaCommands, GatesRefuseWithoutAnyEvent) {
    harness.state().app_mode->store(tasks::AppMode::performance);
    auto blocked = ask("invoice");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message(), "mode_blocked:performance");

    harness.state().app_mode->store(tasks::AppMode::active);
    set("feature_rag_enabled", "false");
    auto disabled = ask("invoice");
    ASSERT_FALSE(disabled);
    EXPECT_EQ(disabled.error().message(), "ai_disabled");
    EXPECT_TRUE(harness.app->events().empty());
}

TEST_F(QaCommands, AModelFailureClosesWithAnErrorEvent) {
    // Switched on under lite: retrieval runs, but no model is loaded for lite.
    set("feature_rag_enabled", "true");
    set("performance_profile", "lite");
    harness.state().llm = hub.state("lite");
    auto answer = ask("invoice alpha");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "ai_disabled");
    EXPECT_EQ(event_names(), (std::vector<std::string>{"qa-citations", "qa-error"}));
    EXPECT_EQ(harness.app->payloads("qa-error")[0]["error"], "ai_disabled");
}

// Offline, the chat names the missing model and why, instead of blaming the
// files; a second question does not ask the server again, a retry does.
TEST_F(QaCommands, AModelThatCannotBeFetchedIsNamedAsTheCause) {
    hub.server().set_reachable(false);
    for (const json::Json& pinned : {json::Json::array({ids[0]}), json::Json::array()}) {
        harness.app->clear_events();
        auto answer = ask("invoice alpha", pinned);
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().message().starts_with(
            "The language model is unavailable: download tokenizer.json: request to "))
            << answer.error().message();
        EXPECT_EQ(event_names(), std::vector<std::string>{"qa-error"});
        EXPECT_EQ(harness.app->payloads("qa-error")[0]["error"], answer.error().message());
    }
    hub.server().set_reachable(true);
    EXPECT_FALSE(ask("invoice alpha"));  // still within the pause after the failure
    EXPECT_TRUE(hub.server().requests().empty());

    ASSERT_TRUE(harness.call("retry_model_download", {{"modelKey", "llm"}}));
    harness.app->clear_events();
    ASSERT_TRUE(ask("invoice alpha"));
    EXPECT_EQ(event_names(), (std::vector<std::string>{"qa-citations", "qa-complete"}));
}

TEST_F(QaCommands, AnAnswerCancelledWhileStreamingClosesAsCancelled) {
    // A newer question's generation sets this one's flag as soon as it starts.
    harness.app->clear_events();
    std::thread cancel([&] {
        harness.app->wait_for([](const RecordedEvent& e) { return e.name == "qa-token"; });
        llm::cancel_interactive_generation(harness.state().llm);
    });
    auto answer = ask("invoice alpha");
    cancel.join();
    ASSERT_TRUE(answer) << answer.error().message();
    const std::vector<std::string> names = event_names();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "qa-citations");
    // The script may finish before the flag is seen; either way one closing event.
    EXPECT_TRUE(names[1] == "qa-cancelled" || names[1] == "qa-complete") << names[1];
}

TEST_F(QaCommands, FollowupsAndRenameSuggestionsComeFromTheModel) {
    auto followups = harness.call("suggest_followups", {{"question", "q"}, {"answer", "a"}});
    ASSERT_TRUE(followups) << followups.error().message();
    EXPECT_EQ(*followups, json::OrderedJson({"Paid in full"}));

    set("performance_profile", "lite");
    EXPECT_EQ(harness.call("suggest_followups", {{"question", "q"}, {"answer", "a"}}).value(),
              json::OrderedJson::array());

    set("performance_profile", "balanced");
    // The reply is parsed by the model's own rules: names, or the plain refusal.
    auto names = harness.call("suggest_rename", {{"fileId", ids[0]}});
    if (names) {
        EXPECT_FALSE(names->empty());
    } else {
        EXPECT_EQ(names.error().message(),
                  "LLM returned no usable suggestions \u2014 try again or rename manually.");
    }
    auto unknown = harness.call("suggest_rename", {{"fileId", 999}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "file 999 not found");
    set("feature_rename_enabled", "false");
    EXPECT_EQ(harness.call("suggest_rename", {{"fileId", 999}}).error().message(), "ai_disabled");
}

TEST_F(QaCommands, ModelCommandsRespectTheMode) {
    harness.state().app_mode->store(tasks::AppMode::performance);
    for (const char* command : {"ensure_llm_loaded", "suggest_rename", "suggest_followups"}) {
        auto refused =
            harness.call(command, {{"fileId", ids[0]}, {"question", "q"}, {"answer", "a"}});
        ASSERT_FALSE(refused) << command;
        EXPECT_EQ(refused.error().message(), "mode_blocked:performance") << command;
    }
    EXPECT_FALSE(llm::is_llm_loaded(harness.state().llm));
    EXPECT_FALSE(harness.state().llm.keep_loaded->load());
    harness.state().app_mode->store(tasks::AppMode::active);
    EXPECT_EQ(harness.call("ensure_llm_loaded").value(), true);
    EXPECT_TRUE(llm::is_llm_loaded(harness.state().llm));
    // The chat asked for it: the idle monitor keeps it from now on.
    EXPECT_TRUE(harness.state().llm.keep_loaded->load());
}

}  // namespace
}  // namespace app_lib::test
