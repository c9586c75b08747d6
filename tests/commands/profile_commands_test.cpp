// The profile and feature-toggle commands through the dispatcher.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/command_harness.h"
#include "support/db_test_database.h"

namespace app_lib::test {
namespace {

// Checks that a profile or feature change reaches what depends on it: the stored settings, the
// profile held by the language model and the reranker, the live summary switch and running
// generations. Tests start the generations first, send a command and then read the cancel flags.
// This helper reads the stored text, where nullopt means no value and an empty string a value that
// was blanked, while summaries_enabled reads the live switch, which can differ from the stored
// toggle.
std::optional<std::string> setting(CommandHarness& harness, std::string_view key) {
    return harness.state().db->get_setting(key).value();
}

bool summaries_enabled(CommandHarness& harness) {
    return harness.state().summary_state->lock()->enabled;
}

TEST(ProfileCommands, ProfileChangeResetsTogglesAndTellsTheModels) {
    CommandHarness harness;
    ASSERT_TRUE(harness.call("set_performance_profile", {{"profile", "balanced"}}));
    ASSERT_TRUE(harness.call("set_feature_enabled", {{"feature", "rag"}, {"enabled", false}}));
    ASSERT_TRUE(harness.call("set_feature_enabled", {{"feature", "video"}, {"enabled", true}}));
    EXPECT_EQ(harness.call("get_performance_profile").value(),
              json::OrderedJson::parse(
                  R"({"profile":"balanced","features":{"rag":false,)"
                  R"("summaries":true,"rename":true,"whisper":false,"video":true}})"));

    const llm::LlmState& model = harness.state().llm;
    // One generation of each kind is started before the profile changes, so the same two flags
    // show which change cancels what.
    const runtime::CancelFlag answer = llm::begin_interactive_generation(model);
    const runtime::CancelFlag summary = llm::begin_background_generation(model);
    ASSERT_TRUE(harness.call("set_performance_profile", {{"profile", "MAX"}}));
    // The name is accepted in any case and stored in lower case.
    EXPECT_EQ(setting(harness, "performance_profile"), "max");
    // The toggle is blanked, not removed. Blank means no choice by the user, so "rag" follows the
    // profile again and reads true under max, although it was switched off above.
    EXPECT_EQ(setting(harness, "feature_rag_enabled"), "");
    EXPECT_EQ(harness.call("get_performance_profile").value()["features"]["rag"], true);
    EXPECT_EQ(*model.profile->lock(), "max");
    EXPECT_EQ(*harness.state().reranker.profile->lock(), "max");
    EXPECT_TRUE(summaries_enabled(harness));
    EXPECT_FALSE(answer.is_cancelled());

    // Lite turns the assistant and the summaries off, so both running generations are cancelled;
    // the move from balanced to max left the answer running.
    ASSERT_TRUE(harness.call("set_performance_profile", {{"profile", "lite"}}));
    EXPECT_FALSE(summaries_enabled(harness));
    EXPECT_TRUE(answer.is_cancelled());
    EXPECT_TRUE(summary.is_cancelled());
    EXPECT_EQ(harness.call("get_performance_profile").value()["features"]["rag"], false);

    // Case is forgiven but spaces are not: " max" is refused, the message quotes it with its
    // space, and the stored profile stays.
    auto refused = harness.call("set_performance_profile", {{"profile", " max"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Unknown profile:  max");
    EXPECT_EQ(setting(harness, "performance_profile"), "lite");
}

TEST(ProfileCommands, CaptionNoteFollowsTheDirectionOfTheChange) {
    // Moving up from lite writes a note, moving down blanks it, and no change or no earlier
    // profile leaves it untouched. The "Lite" row still gives a note, with the old text quoted as
    // it was stored.
    const struct {
        std::optional<std::string> old_text;
        std::string next;
        std::optional<std::string> note;  // none: untouched (absent here)
    } cases[] = {
        {std::nullopt, "max", std::nullopt},
        {"lite", "max", R"({"from":"lite","missing_captions":2,"to":"max"})"},
        {"Lite", "lite", R"({"from":"Lite","missing_captions":2,"to":"lite"})"},
        {"max", "balanced", ""},
        {"balanced", "balanced", std::nullopt},
    };
    for (const auto& c : cases) {
        CommandHarness harness;
        db::Database& db = *harness.state().db;
        // Two of the three files are images, and "PNG" counts despite its capitals, which gives
        // missing_captions the value 2.
        for (const char* name : {"a.jpg", "b.PNG", "c.txt"}) {
            db::FileRow file;
            file.path = std::string("/photos/") + name;
            file.filename = name;
            // The names have a one-letter stem, so the extension starts at index 2: "a.jpg" gives
            // "jpg".
            file.extension = std::string(name).substr(2);
            ASSERT_TRUE(test::store_file(db, file));
        }
        if (c.old_text) {
            // Goes to the database directly because the command would store "Lite" in lower case.
            ASSERT_TRUE(db.set_setting("performance_profile", *c.old_text));
        }
        ASSERT_TRUE(harness.call("set_performance_profile", {{"profile", c.next}}));
        EXPECT_EQ(setting(harness, "pending_migration"), c.note)
            << c.old_text.value_or("-") << " -> " << c.next;
    }
}

TEST(ProfileCommands, FeatureToggleSwitchesAndCancels) {
    CommandHarness harness;
    auto unknown = harness.call("set_feature_enabled", {{"feature", "Rag"}, {"enabled", true}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "Unknown feature: Rag");
    EXPECT_EQ(setting(harness, "feature_rag_enabled"), std::nullopt);

    const llm::LlmState& model = harness.state().llm;
    // Switching "rag" on cancels nothing and switching it off ends only the interactive answer.
    // The background summary runs on until the summaries themselves are switched off at the end of
    // the test.
    const runtime::CancelFlag answer = llm::begin_interactive_generation(model);
    const runtime::CancelFlag summary = llm::begin_background_generation(model);
    ASSERT_TRUE(harness.call("set_feature_enabled", {{"feature", "rag"}, {"enabled", true}}));
    EXPECT_FALSE(answer.is_cancelled());
    ASSERT_TRUE(harness.call("set_feature_enabled", {{"feature", "rag"}, {"enabled", false}}));
    EXPECT_TRUE(answer.is_cancelled());
    EXPECT_FALSE(summary.is_cancelled());
    EXPECT_EQ(setting(harness, "feature_rag_enabled"), "false");

    // Under a stored "lite" the summaries stay off even when switched on.
    ASSERT_TRUE(harness.state().db->set_setting("performance_profile", "lite"));
    // Clearing here lets the size check prove that the next command sends exactly one event.
    harness.app->clear_events();
    ASSERT_TRUE(harness.call("set_feature_enabled", {{"feature", "summaries"}, {"enabled", true}}));
    EXPECT_EQ(setting(harness, "feature_summaries_enabled"), "true");
    EXPECT_FALSE(summaries_enabled(harness));
    ASSERT_EQ(harness.app->payloads("background-summary-state").size(), 1u);
    // The event gives the effective state, false under lite, although the user's choice was stored
    // as "true".
    EXPECT_EQ(harness.app->payloads("background-summary-state")[0]["enabled"], false);

    ASSERT_TRUE(harness.state().db->set_setting("performance_profile", "balanced"));
    // The command has to be sent again, since it is what works out the live switch from the stored
    // profile.
    ASSERT_TRUE(harness.call("set_feature_enabled", {{"feature", "summaries"}, {"enabled", true}}));
    EXPECT_TRUE(summaries_enabled(harness));
    ASSERT_TRUE(
        harness.call("set_feature_enabled", {{"feature", "summaries"}, {"enabled", false}}));
    EXPECT_FALSE(summaries_enabled(harness));
    EXPECT_TRUE(summary.is_cancelled());
}

TEST(ProfileCommands, HardwareInfoHasEveryField) {
    CommandHarness harness;
    auto info = harness.call("get_hardware_info");
    ASSERT_TRUE(info) << info.error().message();
    std::vector<std::string> keys;
    for (const auto& item : info->items()) keys.push_back(item.key());
    // Checks the names and their order but no values, which depend on the machine running the
    // test.
    EXPECT_THAT(keys,
                testing::ElementsAre("total_ram_mb", "available_ram_mb", "cpu_model", "cpu_cores",
                                     "gpu_available", "gpu_description", "recommended_profile"));
}

}  // namespace
}  // namespace app_lib::test
