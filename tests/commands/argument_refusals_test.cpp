// Arguments at the edges of what their command takes: meaningless ones are
// refused with a word on why and change nothing; the unusual values the
// commands promise to take (a limit of -1, a negative offset, a threshold
// outside 0 to 1, a theme of another spelling) are answered as promised.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "support/command_harness.h"
#include "support/maintenance_fixtures.h"

namespace app_lib::test {
namespace {

namespace fs = std::filesystem;

// Each refusal is matched by a fragment of its message. The control character case gives the
// length 4 explicitly, because a plain literal would end at the zero byte and leave a harmless
// "/a".
TEST(ArgumentRefusals, MeaninglessValuesAreRefusedAndChangeNothing) {
    CommandHarness harness;
    db::Database& db = *harness.state().db;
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
    };
    for (const auto& c : cases) {
        auto answer = harness.call(c.command, c.payload);
        ASSERT_FALSE(answer) << c.command << " " << c.payload.dump();
        EXPECT_THAT(answer.error().message(), testing::HasSubstr(c.error)) << c.payload.dump();
    }
    // Checked after all the refusals together: no folder row was written and no path was queued,
    // so the checks come before any effect.
    EXPECT_TRUE(db.list_folders().value().empty());
    EXPECT_TRUE(harness.queued_paths().empty());

    // The directory is made first, so that the path exists and the characters of its name are what
    // is tested. U+FFFD lies close to the refused U+FFFF but must be accepted.
    fs::create_directory(harness.data_dir.path() / "caf\xC3\xA9 \xEF\xBF\xBD");
    auto answer = harness.call("add_folder", {{"path", absolute + "/caf\xC3\xA9 \xEF\xBF\xBD"}});
    EXPECT_TRUE(answer) << answer.error().message();  // U+FFFD is a character
}

// Texts beyond what their field holds, and names that are no line of text,
// are refused at the command boundary with the key and the reason, and
// nothing of them is stored.
TEST(ArgumentRefusals, TextsBeyondTheirFieldAreRefusedAndNothingIsStored) {
    CommandHarness harness;
    db::Database& db = *harness.state().db;
    // Gathers the rows of the three tables these commands could write to. They are sorted so that
    // two readings compare equal whatever order the database returns.
    const auto stored = [&] {
        auto connection = db.connection();
        std::vector<std::string> rows;
        for (const char* sql :
             {"SELECT key || '=' || value FROM settings", "SELECT name FROM saved_views",
              "SELECT query FROM search_history"}) {
            auto read =
                (*connection)->query_all(sql, [](const db::Row& row) { return row.text(0); });
            rows.insert(rows.end(), read.value().begin(), read.value().end());
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    // Settings may already hold rows at this point, so the test compares two readings and does not
    // expect empty tables.
    const std::vector<std::string> before = stored();
    const std::string control = "holds a control character";
    // Most lengths sit one past their limit: 17 bytes for 16, 65 for 64, 129 for 128 and 4097 for
    // 4096. Strings with a zero byte carry an explicit length, and stay within their limit so that
    // the control character is the reason given. The theme of 100000 bytes breaks the limit on the
    // whole settings object first, so it gets that message and not the one about themes.
    const struct {
        std::string_view command;
        json::Json payload;
        std::string error;
    } cases[] = {
        {"update_schedule",
         {{"enabled", true}, {"intervalHours", 24}, {"time", std::string("09:00\0x", 7)}},
         "invalid args `time` for command `update_schedule`: " + control},
        {"update_schedule",
         {{"enabled", true}, {"intervalHours", 24}, {"time", std::string(17, '9')}},
         "invalid args `time` for command `update_schedule`: longer than 16 bytes"},
        {"set_overlay_monitor",
         {{"monitor", std::string("Display 1\0", 10)}},
         "invalid args `monitor` for command `set_overlay_monitor`: " + control},
        {"save_view",
         {{"name", "all of it"}, {"filtersJson", std::string(8 << 20, ' ')}},
         "invalid args `filtersJson` for command `save_view`: longer than 65536 bytes"},
        {"save_view",
         {{"name", "two\nlines"}, {"filtersJson", "{}"}},
         "invalid args `name` for command `save_view`: " + control},
        {"update_settings",
         {{"settings", {{"theme", std::string(100000, 'd')}}}},
         "invalid args `settings` for command `update_settings`: longer than 65536 bytes"},
        {"update_settings",
         {{"settings", {{"theme", std::string(65, 'd')}, {"watcher_enabled", false}}}},
         "invalid args `settings` for command `update_settings`: the theme is a name of at most "
         "64 bytes without control characters"},
        {"update_settings",
         {{"settings", {{"theme", "dark\x1b[0m"}}}},
         "invalid args `settings` for command `update_settings`: the theme is a name of at most "
         "64 bytes without control characters"},
        {"set_disabled_extensions",
         {{"extensions", json::Json::array({"pdf", std::string("m\0d", 3)})}},
         "invalid args `extensions` for command `set_disabled_extensions`: " + control},
        {"set_mode_toggle_hotkey",
         {{"hotkey", std::string(129, 'K')}},
         "invalid args `hotkey` for command `set_mode_toggle_hotkey`: longer than 128 bytes"},
        {"search",
         {{"query", std::string(4097, 'q')}, {"topK", 5u}, {"filters", json::Json::object()}},
         "invalid args `query` for command `search`: longer than 4096 bytes"},
    };
    for (const auto& c : cases) {
        auto answer = harness.call(c.command, c.payload);
        ASSERT_FALSE(answer) << c.command;
        EXPECT_EQ(answer.error().message(), c.error);
    }
    // This also covers the valid watcher_enabled sent along with a theme that is too long: one bad
    // member refuses the whole update, and the good one is not stored.
    EXPECT_EQ(stored(), before);
    // Within the bounds, the same fields are taken.
    ASSERT_TRUE(harness.call("set_overlay_monitor", {{"monitor", "Display 1"}}));
    ASSERT_TRUE(harness.call("save_view", {{"name", "mine"}, {"filtersJson", "{}"}}));
    EXPECT_EQ(db.get_setting("overlay_monitor").value(), "Display 1");
}

// Holds seven indexed files: three text files without vectors of their own from this fixture, and
// two pairs with chosen similarities. The paging test relies on the count of seven, the duplicate
// test on the similarities, so a file added here changes the expectations of both.
class UnusualValues : public ::testing::Test {
  protected:
    UnusualValues() {
        for (const char* name : {"a", "b", "c"})
            add_indexed_file(db(), {.path = fmt::format("/docs/{}.txt", name)});
        // Two pairs of one size each: the md pair at similarity 0.9, above the
        // floor of 0.88, the rst pair at 0.85, below it.
        const auto near = [&](std::string path, std::string extension, float similarity) {
            // The vector is stored under the id that the index gave the file, so the file row must
            // be added first.
            const auto id =
                add_indexed_file(db(), {.path = std::move(path), .extension = std::move(extension)})
                    .id;
            add_vector(*harness.state().pipeline->vector_store, id,
                       vector_at_similarity(16, similarity));
        };
        near("/notes/one.md", "md", 1.0f);
        near("/notes/two.md", "md", 0.9f);
        near("/notes/one.rst", "rst", 1.0f);
        near("/notes/two.rst", "rst", 0.85f);
    }

    db::Database& db() { return *harness.state().db; }
    // Reports a failed command but cannot stop the test, since it returns a value. On failure the
    // caller gets JSON null.
    json::OrderedJson answer(std::string_view command, const json::Json& payload) {
        auto answered = harness.call(command, payload);
        EXPECT_TRUE(answered) << command << " " << payload.dump() << ": "
                              << answered.error().message();
        return answered.value_or(nullptr);
    }
    // Earlier events are dropped first, so that compared_similar_files() sees the trail of this
    // run alone.
    std::size_t near_groups(double threshold) {
        harness.app->clear_events();
        return answer("find_all_duplicates", {{"threshold", threshold}})["groups"].size();
    }
    // Reads the trail of the last run, so near_groups() has to be called before it. The progress
    // text must match the one the command reports, letter for letter.
    bool compared_similar_files() const {
        return std::ranges::count(task_trail(*harness.app),
                                  "progress:0/0:Comparing similar files…") > 0;
    }

    CommandHarness harness;
};

TEST_F(UnusualValues, RecentFilesTakeTheDatabasesReadingOfLimitAndOffset) {
    // A negative limit means no limit, and a negative offset counts as 0. With 7 files, a limit of
    // -1 and an offset of 4 leave 3, while a limit of 2 and an offset of -5 give the first 2.
    const struct {
        json::Json payload;
        std::size_t files;
    } cases[] = {
        {{{"limit", -1}}, 7},
        {{{"limit", std::numeric_limits<std::int64_t>::min()}}, 7},
        {{{"limit", -1}, {"offset", 4}}, 3},
        {{{"limit", 2}, {"offset", -5}}, 2},
        {{{"limit", 10}, {"offset", std::numeric_limits<std::int64_t>::min()}}, 7},
        {{{"limit", 0}}, 0},
    };
    const json::OrderedJson first_two = answer("get_recent_files", {{"limit", 2}})["files"];
    for (const auto& c : cases) {
        const json::OrderedJson page = answer("get_recent_files", c.payload);
        EXPECT_EQ(page["files"].size(), c.files) << c.payload.dump();
        // The total stays at 7 whatever the page holds, even for a limit of 0.
        EXPECT_EQ(page["total"], 7) << c.payload.dump();
    }
    // The count alone would not show where the page begins, so the files themselves are compared
    // with the plain first page.
    EXPECT_EQ(answer("get_recent_files", {{"limit", 2}, {"offset", -5}})["files"], first_two);
}

TEST_F(UnusualValues, DuplicateThresholdsOutsideZeroToOneKeepTheFloorAndTheSwitch) {
    // Thresholds below 0.88 are raised to it: at 0.5 the rst pair with 0.85 would otherwise make a
    // second group. From 0.999 the comparison does not run at all. The pair at 0.9 would give no
    // group there anyway, so only the compared column shows the difference. The values of 1e308
    // fit a double but not a float.
    const struct {
        double threshold;
        std::size_t groups;
        bool compared;
    } cases[] = {
        {0.88, 1, true},   {0.5, 1, true},  {-1.0, 1, true},   {-1e308, 1, true},
        {0.999, 0, false}, {1.5, 0, false}, {1e308, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(near_groups(c.threshold), c.groups) << c.threshold;
        EXPECT_EQ(compared_similar_files(), c.compared) << c.threshold;
    }
}

TEST_F(UnusualValues, AnyThemeTextIsStoredAndOnlyLightOrDarkSetTheTray) {
    // The text is stored as sent, but the tray matches only the exact lower-case names: "Dark" is
    // kept as "Dark" and leaves the tray on the system theme.
    const struct {
        json::Json settings;
        std::string stored;
        app::TrayTheme tray;
    } cases[] = {
        {{{"theme", "Dark"}}, "Dark", app::TrayTheme::system},
        {{{"theme", ""}, {"watcher_enabled", false}}, "", app::TrayTheme::system},
        {{{"theme", "dark"}}, "dark", app::TrayTheme::dark},
        {{{"theme", "light"}}, "light", app::TrayTheme::light},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(answer("update_settings", {{"settings", c.settings}}), nullptr);
        EXPECT_EQ(db().get_setting("theme").value(), c.stored);
        EXPECT_EQ(answer("get_settings", json::Json::object())["theme"], c.stored);
        // Calling back() on an empty list is undefined, so the test stops here if no theme has
        // reached the shell.
        ASSERT_FALSE(harness.app->fake_shell().themes.empty());
        EXPECT_EQ(harness.app->fake_shell().themes.back(), c.tray) << c.settings.dump();
    }
    // Set by the second case and not named by the two after it, so an update leaves settings it
    // does not mention as they were.
    EXPECT_EQ(db().get_setting("watcher_enabled").value(), "false");
}

}  // namespace
}  // namespace app_lib::test
