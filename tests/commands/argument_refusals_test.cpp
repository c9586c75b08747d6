// Arguments that the dispatcher's types let through but that mean nothing to
// their command: each is refused with a word on why, and nothing is written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "support/command_harness.h"

namespace app_lib::test {
namespace {

TEST(ArgumentRefusals, MeaninglessValuesAreRefusedAndChangeNothing) {
    CommandHarness harness;
    db::Database& db = *harness.state().db;
    ASSERT_TRUE(db.set_setting("theme", "dark"));
    const std::string absolute = harness.data_dir.path().string();
    const struct {
        std::string_view command;
        json::Json payload;
        std::string_view error;
    } cases[] = {
        {"add_folder", {{"path", "Documents/reports"}}, "not absolute"},
        {"add_folder", {{"path", ""}}, "not absolute"},
        {"add_folder", {{"path", absolute + std::string("/a\0b", 4)}}, "control character"},
        {"add_folder", {{"path", absolute + "/a\xEF\xBF\xBF"}}, "noncharacter"},     // U+FFFF
        {"add_folder", {{"path", absolute + "/\xF4\x8F\xBF\xBE"}}, "noncharacter"},  // U+10FFFE
        {"add_folder_scheduled", {{"path", "./later"}, {"scheduledAtMs", 1000u}}, "not absolute"},
        {"index_directory", {{"path", "here"}}, "not absolute"},
        {"get_recent_files", {{"limit", std::numeric_limits<std::int64_t>::min()}}, "limit"},
        {"get_recent_files", {{"limit", -1}}, "limit"},
        {"get_recent_files", {{"limit", 10}, {"offset", -5}}, "offset"},
        {"find_all_duplicates", {{"threshold", -1e308}}, "threshold"},
        {"find_all_duplicates", {{"threshold", 1.5}}, "threshold"},
        {"update_settings", {{"settings", {{"theme", "Dark"}}}}, "Unknown theme"},
        {"update_settings",
         {{"settings", {{"theme", ""}, {"watcher_enabled", false}}}},
         "Unknown theme"},
    };
    for (const auto& c : cases) {
        auto answer = harness.call(c.command, c.payload);
        ASSERT_FALSE(answer) << c.command << " " << c.payload.dump();
        EXPECT_THAT(answer.error().message(), testing::HasSubstr(c.error)) << c.payload.dump();
    }
    EXPECT_TRUE(db.list_folders().value().empty());
    EXPECT_TRUE(harness.queued_paths().empty());
    EXPECT_EQ(db.get_setting("theme").value(), "dark");
    EXPECT_FALSE(db.get_setting("watcher_enabled").value());
    EXPECT_TRUE(harness.app->fake_shell().themes.empty());

    // Their neighbours inside the range are answered.
    const struct {
        std::string_view command;
        json::Json payload;
    } accepted[] = {
        {"add_folder",
         {{"path", absolute + "/caf\xC3\xA9 \xEF\xBF\xBD"}}},  // U+FFFD is a character
        {"get_recent_files", {{"limit", 0}}},
        {"find_all_duplicates", {{"threshold", 0.0}}},
        {"find_all_duplicates", {{"threshold", 1.0}}},
        {"update_settings", {{"settings", {{"theme", "light"}}}}},
    };
    for (const auto& c : accepted) {
        auto answer = harness.call(c.command, c.payload);
        EXPECT_TRUE(answer) << c.command << ": " << answer.error().message();
    }
}

}  // namespace
}  // namespace app_lib::test
