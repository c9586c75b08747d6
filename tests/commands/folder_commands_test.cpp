// The folder commands that need no running indexer: registration and queue
// positions, the queue commands, per-folder and global settings, disabled
// extensions and the re-scan schedule, all through the dispatcher over a real
// database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include <fmt/format.h>

#include "support/command_harness.h"
#include "support/folder_rows.h"
#include "support/scoped_env.h"

namespace app_lib::test {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

// Runs the folder, queue, settings and schedule commands through the dispatcher and checks their
// answers against the database, the index queue and the events sent out. Tests use `call` where a
// command must succeed and `error` where it must be refused, then look at the state behind the
// answer. No indexer drains the queue here, so entries stay until a test acts on them, and
// `take_first` plays the worker's part of starting one. GoogleTest builds a new fixture for each
// test, so rows, settings and the app mode do not carry over.
class FolderCommands : public testing::Test {
  protected:
    // A failed command is recorded and answered with the text "failed", so a comparison with the
    // expected value fails as well instead of reading a missing answer.
    json::OrderedJson call(std::string_view command,
                           const json::Json& payload = json::Json::object()) {
        auto answer = harness.call(command, payload);
        EXPECT_TRUE(answer) << command << ": " << answer.error().message();
        return answer.value_or(json::OrderedJson("failed"));
    }
    // Returns an empty text when the command unexpectedly succeeds, which then also fails the
    // check on the message.
    std::string error(std::string_view command, const json::Json& payload = json::Json::object()) {
        auto answer = harness.call(command, payload);
        EXPECT_FALSE(answer) << command;
        return answer ? "" : answer.error().message();
    }
    // Counts the events sent so far; tests take the count before a step and compare it afterwards,
    // so earlier events do not matter.
    std::size_t queue_events() { return harness.app->payloads("index-queue-state").size(); }
    // The optional that remains tells a key that was never set from one that holds an empty text.
    std::optional<std::string> setting(std::string_view key) {
        return harness.state().db->get_setting(key).value();
    }
    // The chooser picks index 0 whatever the queue holds. The entry taken stays in the queue as
    // the active one and still counts in positions.
    void take_first() {
        harness.state().index_queue->take(
            *harness.app, [](const auto&) { return std::optional<std::size_t>(0); });
    }

    CommandHarness harness;
};

TEST_F(FolderCommands, AddingAnswersTheQueuePositionAndQueuesEachExactPathOnce) {
    EXPECT_EQ(call("add_folder", {{"path", "/data/Docs"}}), 1);
    take_first();  // being indexed now
    EXPECT_EQ(call("add_folder", {{"path", "/data/Mail"}}), 2);
    const std::size_t events = queue_events();
    // Positions start at 1 and include the active entry, so Docs is still 1 and Mail 2. Adding
    // either again must neither queue it twice nor send an event.
    EXPECT_EQ(call("add_folder", {{"path", "/data/Docs"}}), 1);  // the active entry
    EXPECT_EQ(call("add_folder", {{"path", "/data/Mail"}}), 2);
    EXPECT_EQ(queue_events(), events);
    // Other spellings of one folder are that folder.
    EXPECT_EQ(call("add_folder", {{"path", "/data/Mail/"}}), 2);
    // The path is normalised before the comparison: "/data/Docs/../Mail/." becomes "/data/Mail",
    // which is already queued.
    EXPECT_EQ(call("add_folder", {{"path", "/data/Docs/../Mail/."}}), 2);

    const auto folders = harness.state().db->list_folders().value();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].path, "/data/Docs");
    EXPECT_TRUE(folders[0].enabled);
    EXPECT_EQ(folders[0].priority, 0);
    EXPECT_EQ(harness.queued_paths(), (std::vector<std::string>{"/data/Docs", "/data/Mail"}));
}

// `folder`, then a ".." for each of its folders: the root, however deep the
// temporary folder lies.
std::string climbed_to_root(const fs::path& folder) {
    // Links are resolved first, because ".." climbs from a link's target and the count of names
    // would then not fit. For a real path /tmp/ab the two names add two "..", giving
    // /tmp/ab/../.., which is the root. The folder must exist, or canonical throws.
    const fs::path real = fs::canonical(folder);
    std::string path = real.string();
    for ([[maybe_unused]] const fs::path& name : real.relative_path()) path += "/..";
    return path;
}

// The root, the kernel's pseudo file systems and the system's folders are
// no folders to index, also when reached through a link or "..": each is
// refused with the reason, and nothing is registered or queued.
TEST_F(FolderCommands, TheRootPseudoAndSystemFoldersAreRefusedWithTheReason) {
    TempDir home;
    ScopedEnv home_env("HOME", home.path().string());
    TempDir links;
    // The link's own path lies in a temporary folder, so a refusal can only come from following it
    // to /etc.
    fs::create_directory_symlink("/etc", links.path() / "settings");
    const std::string root_text =
        "is the root of the file system: it holds the whole system, not only your files; add "
        "the folders that hold them";
    const std::string pseudo =
        "is on a pseudo file system: its entries are the kernel's state, not files";
    // The reason names the top folder, not the one asked for: /etc/ssh is refused because of /etc.
    const auto system = [](std::string_view top) {
        return fmt::format("is a system folder: {} holds the system's own files, not yours", top);
    };
    // `shown` is the path after resolving, so "/etc/.." is reported as "/". Where /lib64 is a link
    // into /usr, both the shown path and the named top folder follow it, hence the values worked
    // out at run time; weakly_canonical also copes with parts that do not exist.
    const struct {
        std::string path;
        std::string shown;  // as the message names it
        std::string why;
    } cases[] = {
        {"/", "/", root_text},
        {"/etc/..", "/", root_text},
        {"/proc", "/proc", pseudo},
        {"/sys/kernel", "/sys/kernel", pseudo},
        {"/dev", "/dev", pseudo},
        {"/run/user", "/run/user", pseudo},
        {"/etc", "/etc", system("/etc")},
        {"/etc/ssh/", "/etc/ssh", system("/etc")},
        {"/usr/bin", "/usr/bin", system("/usr")},
        {"/usr/local/share", "/usr/local/share", system("/usr")},
        {"/boot", "/boot", system("/boot")},
        {"/var/log", "/var/log", system("/var")},
        {"/lib64/nowhere", fs::weakly_canonical("/lib64").string() + "/nowhere",
         system(fs::weakly_canonical("/lib64").string() == "/lib64" ? "/lib64" : "/usr")},
        {"/root", "/root", system("/root")},
        {(links.path() / "settings").string(), "/etc", system("/etc")},
        {(links.path() / "settings/ssh").string(), "/etc/ssh", system("/etc")},
        {climbed_to_root(home.path()) + "/etc", "/etc", system("/etc")},
    };
    for (const auto& c : cases) {
        // Adding, re-indexing and scheduling must refuse a folder with the same words; the
        // scheduled form is checked apart because its payload needs a start time.
        for (std::string_view command : {"add_folder", "index_directory"}) {
            EXPECT_EQ(error(command, {{"path", c.path}}), "Folder " + c.shown + " " + c.why)
                << command << " " << c.path;
        }
        EXPECT_EQ(error("add_folder_scheduled", {{"path", c.path}, {"scheduledAtMs", 0u}}),
                  "Folder " + c.shown + " " + c.why)
            << c.path;
    }
    EXPECT_TRUE(harness.state().db->list_folders().value().empty());
    EXPECT_TRUE(harness.queued_paths().empty());

    // The home is the user's wherever it lies, and a link is registered as
    // the folder it leads to.
    fs::create_directory(home.path() / "Documents");
    fs::create_directory_symlink(home.path() / "Documents", links.path() / "docs");
    // Position 1 also shows that none of the refusals above left an entry in the queue.
    EXPECT_EQ(call("add_folder", {{"path", (links.path() / "docs").string()}}), 1);
    EXPECT_EQ(harness.state().db->list_folders().value().at(0).path,
              fs::canonical(home.path() / "Documents").string());
    // With HOME at /root, a folder below it is accepted, although /root itself was refused while
    // HOME pointed elsewhere. It comes second, behind Documents.
    ScopedEnv root_home("HOME", "/root");
    EXPECT_EQ(call("add_folder", {{"path", "/root/notes"}}), 2);
}

TEST_F(FolderCommands, AnExistingRowKeepsItsSettingsAndIsQueuedAgain) {
    // The row is written straight to the database, so the folder is registered but not queued when
    // the command runs.
    add_folder_row(*harness.state().db, "/data/Docs", {.priority = 4});
    EXPECT_EQ(call("add_folder", {{"path", "/data/Docs"}}), 1);
    EXPECT_EQ(folder_row(*harness.state().db, "/data/Docs").priority, 4);
    EXPECT_EQ(harness.queued_paths(), std::vector<std::string>{"/data/Docs"});
}

TEST_F(FolderCommands, AScheduledAddStoresTheStartAsUtcText) {
    // Zero is a real time, the epoch, and not "unset". In the second case 1,700,000,000 seconds
    // give 22:13:20 and the remaining 123 milliseconds become the fraction, which is left out when
    // it is zero.
    const std::pair<std::uint64_t, std::optional<std::string>> cases[] = {
        {0, "1970-01-01T00:00:00+00:00"},
        {1'700'000'000'123, "2023-11-14T22:13:20.123+00:00"},
        {std::numeric_limits<std::uint64_t>::max(), std::nullopt},  // beyond any date: queued only
    };
    for (const auto& [ms, text] : cases) {
        // Each case needs its own harness, as a second add of "/p" would meet the row and the
        // queue entry of the case before.
        CommandHarness fresh;
        auto position = fresh.call("add_folder_scheduled", {{"path", "/p"}, {"scheduledAtMs", ms}});
        ASSERT_TRUE(position) << position.error().message();
        EXPECT_EQ(*position, 1);
        EXPECT_EQ(folder_row(*fresh.state().db, "/p").scheduled_at, text) << ms;
        // The queue keeps the exact milliseconds even where the row has no date text.
        EXPECT_EQ(fresh.state().index_queue->current().at(0).scheduled_at_ms, ms);
    }
    EXPECT_THAT(error("add_folder_scheduled", {{"path", "/p"}, {"scheduledAtMs", -1}}),
                testing::HasSubstr("scheduledAtMs"));
}

TEST_F(FolderCommands, ReindexingQueuesWithoutARowAndIsRefusedOutsideActiveMode) {
    // The refusal carries the mode's name after the colon, and a refused request must leave the
    // queue empty.
    harness.state().app_mode->store(tasks::AppMode::gaming);
    EXPECT_EQ(error("index_directory", {{"path", "/never/added"}}), "mode_blocked:gaming");
    harness.state().app_mode->store(tasks::AppMode::performance);
    EXPECT_EQ(error("index_directory", {{"path", "/never/added"}}), "mode_blocked:performance");
    EXPECT_TRUE(harness.queued_paths().empty());

    harness.state().app_mode->store(tasks::AppMode::active);
    // Re-indexing queues the path but registers no folder, so the folder list stays empty.
    EXPECT_EQ(call("index_directory", {{"path", "/never/added"}}), 1);
    EXPECT_TRUE(harness.state().db->list_folders().value().empty());
    // Adding is never gated: the worker holds the queue instead.
    harness.state().app_mode->store(tasks::AppMode::gaming);
    EXPECT_EQ(call("add_folder", {{"path", "/b"}}), 2);
}

TEST_F(FolderCommands, QueueCommandsMoveOnlyWaitingEntries) {
    for (const char* path : {"/a", "/b", "/c", "/d"}) call("add_folder", {{"path", path}});
    take_first();
    EXPECT_EQ(call("get_index_queue").size(), 4u);

    // The active entry can be neither removed nor promoted; both commands answer false instead of
    // failing.
    EXPECT_EQ(call("remove_from_index_queue", {{"path", "/a"}}), false);  // being indexed
    EXPECT_EQ(call("promote_in_index_queue", {{"path", "/a"}}), false);
    EXPECT_EQ(call("promote_in_index_queue", {{"path", "/C"}}), false);  // exact paths only
    const std::size_t events = queue_events();
    // Promotion moves an entry to the front of the waiting ones, behind the active one: a, b, c, d
    // becomes a, c, b, d.
    EXPECT_EQ(call("promote_in_index_queue", {{"path", "/c"}}), true);
    EXPECT_EQ(harness.queued_paths(), (std::vector<std::string>{"/a", "/c", "/b", "/d"}));
    EXPECT_EQ(call("remove_from_index_queue", {{"path", "/b"}}), true);
    // The count was taken after the refused calls, so the two events belong to the promotion and
    // the removal.
    EXPECT_EQ(queue_events(), events + 2);

    // The queue is a, c, d at this point. The active /a keeps its place wherever the list names
    // it, /d moves up once despite being named twice, the unknown /x is ignored, and /c, which is
    // not named, follows at the end.
    EXPECT_EQ(call("reorder_index_queue", {{"newOrder", {"/d", "/x", "/a", "/d"}}}), true);
    EXPECT_EQ(harness.queued_paths(), (std::vector<std::string>{"/a", "/d", "/c"}));
    const json::OrderedJson queue = call("get_index_queue");
    EXPECT_EQ(queue[0]["status"], "active");
    EXPECT_EQ(queue[1]["name"], "d");
    // Listeners get the same content as a caller of get_index_queue, so the two forms must change
    // together.
    EXPECT_EQ(harness.app->payloads("index-queue-state").back(), queue);
}

TEST_F(FolderCommands, FolderSettingsAreStoredForTheExactPathOnly) {
    db::Database& db = *harness.state().db;
    add_folder_row(db, "/data/Docs");
    call("update_folder_priority", {{"path", "/data/Docs"}, {"priority", -3}});
    // A limit of 0 minutes is a stored value and must read back as 0, not as null.
    call("update_folder_ai_flags", {{"path", "/data/Docs"},
                                    {"transcribeAudio", true},
                                    {"analyzeVideo", true},
                                    {"maxMediaMinutes", 0}});
    // Hours are minutes of the day, so 1320 is 22:00. A start may be stored without an end.
    call("update_folder_active_hours",
         {{"path", "/data/Docs"}, {"startMin", 1320}, {"endMin", nullptr}});
    // Paths are compared with case. The command still succeeds, but it must neither change the
    // existing priority of -3 nor create a second row.
    call("update_folder_priority", {{"path", "/data/docs"}, {"priority", 9}});  // no such row

    const json::OrderedJson folders = call("get_folders");
    ASSERT_EQ(folders.size(), 1u);
    const json::OrderedJson& row = folders[0];
    EXPECT_EQ(row["priority"], -3);
    EXPECT_EQ(row["transcribe_audio"], true);
    EXPECT_EQ(row["analyze_video"], true);
    EXPECT_EQ(row["max_media_minutes"], 0);
    EXPECT_EQ(row["active_hours_start"], 1320);
    EXPECT_TRUE(row["active_hours_end"].is_null());
    // Pins the number of fields in a folder's answer; adding or dropping one has to be reflected
    // here.
    EXPECT_EQ(row.size(), 16u);

    EXPECT_THAT(error("update_folder_active_hours", {{"path", "/data/Docs"}, {"startMin", 3.5}}),
                testing::HasSubstr("startMin"));
    // The rejected 3.5 must leave the earlier start in place.
    EXPECT_EQ(folder_row(db, "/data/Docs").active_hours_start, 1320);
}

TEST_F(FolderCommands, GlobalActiveHoursAreClampedStoredCompactAndReadBack) {
    EXPECT_EQ(call("get_global_active_hours"),
              (json::OrderedJson{{"enabled", false}, {"end_min", 0}, {"start_min", 0}}));
    auto& wake = harness.state().index_queue->wake_signal();
    (void)wake.wait_for(std::chrono::milliseconds(0));  // drop an earlier wake-up

    // Out-of-range minutes are clamped, not refused: -5 becomes 0 and 2000 becomes 1439, the last
    // minute of a day (24 * 60 - 1). The stored keys are "start" and "end", while the answer uses
    // "start_min" and "end_min".
    call("set_global_active_hours", {{"enabled", false}, {"startMin", -5}, {"endMin", 2000}});
    EXPECT_EQ(setting("active_hours_global"), R"({"enabled":false,"end":1439,"start":0})");
    // Saving the hours must wake whoever waits on the queue, even with the hours disabled. The
    // zero timeout only polls, so the test does not block.
    EXPECT_TRUE(wake.wait_for(std::chrono::milliseconds(0)));
    EXPECT_EQ(call("get_global_active_hours"),
              (json::OrderedJson{{"enabled", false}, {"end_min", 1439}, {"start_min", 0}}));

    // A field of the wrong type falls back alone: the text "8" reads as 0, while enabled and end
    // keep their stored values.
    ASSERT_TRUE(harness.state().db->set_setting("active_hours_global",
                                                R"({"enabled":true,"start":"8","end":600})"));
    EXPECT_EQ(call("get_global_active_hours"),
              (json::OrderedJson{{"enabled", true}, {"end_min", 600}, {"start_min", 0}}));
}

TEST_F(FolderCommands, DisabledExtensionsAreStoredAsSentAndReadOnlyWhenWellFormed) {
    EXPECT_EQ(call("get_disabled_extensions"), json::OrderedJson::array());
    // Case, the leading dot, the empty text and the duplicate all survive; nothing is normalised
    // on the way in or out.
    call("set_disabled_extensions", {{"extensions", {"MP4", ".log", "", "MP4"}}});
    EXPECT_EQ(setting("disabled_extensions"), R"(["MP4",".log","","MP4"])");
    EXPECT_EQ(call("get_disabled_extensions"), (json::OrderedJson{"MP4", ".log", "", "MP4"}));

    // The text must be one JSON array made up of strings. Spaces around it are accepted, but a
    // single number in the list discards the whole list, "pdf" included, as do an object, trailing
    // text or an empty setting.
    const std::pair<std::string, json::OrderedJson> stored[] = {
        {" [\"pdf\"] ", json::OrderedJson{"pdf"}},
        {"[\"pdf\", 3]", json::OrderedJson::array()},
        {"{\"pdf\":1}", json::OrderedJson::array()},
        {"[\"pdf\"] x", json::OrderedJson::array()},
        {"", json::OrderedJson::array()},
    };
    for (const auto& [text, expected] : stored) {
        ASSERT_TRUE(harness.state().db->set_setting("disabled_extensions", text));
        EXPECT_EQ(call("get_disabled_extensions"), expected) << text;
    }
}

TEST_F(FolderCommands, TheScheduleIsStoredAsSentAndReadWithItsDefaults) {
    // Comparing the dumped text also pins the order of the keys and the defaults used before
    // anything is stored.
    EXPECT_EQ(json::dump(call("get_schedule")),
              R"({"enabled":false,"interval_hours":24,"last_run":null,"time":"02:00"})");
    // A negative interval and an empty time are kept as sent; the defaults do not replace them.
    call("update_schedule", {{"enabled", true}, {"intervalHours", -5}, {"time", ""}});
    EXPECT_EQ(json::dump(call("get_schedule")),
              R"({"enabled":true,"interval_hours":-5,"last_run":null,"time":""})");

    // One leading plus is accepted and 0 is a valid interval. Text that is not wholly a number,
    // such as " 6" or "+-6", falls back to 24, and so does a number too large for 64 bits.
    const std::pair<std::string, std::int64_t> intervals[] = {
        {"+6", 6},  {"0", 0},    {"abc", 24}, {"", 24},
        {" 6", 24}, {"+-6", 24}, {"-", 24},   {"99999999999999999999", 24},
    };
    for (const auto& [text, hours] : intervals) {
        ASSERT_TRUE(harness.state().db->set_setting("schedule_interval_hours", text));
        EXPECT_EQ(call("get_schedule")["interval_hours"], hours) << text;
    }
    // The schedule was switched on above, so false here comes from the stored text: neither "TRUE"
    // nor "1" counts as on.
    for (const char* text : {"TRUE", "1"}) {
        ASSERT_TRUE(harness.state().db->set_setting("schedule_enabled", text));
        EXPECT_EQ(call("get_schedule")["enabled"], false) << text;
    }
    // The last run is handed on as plain text without being checked as a date.
    ASSERT_TRUE(harness.state().db->set_setting("schedule_last_run", "yesterday"));
    EXPECT_EQ(call("get_schedule")["last_run"], "yesterday");
}

TEST_F(FolderCommands, DismissingThePendingMigrationLeavesAnEmptyText) {
    ASSERT_TRUE(harness.state().db->set_setting("pending_migration", R"({"to":"max"})"));
    EXPECT_TRUE(call("dismiss_pending_migration").is_null());
    // The key stays with an empty text; had it been deleted, the optional would be empty and
    // differ from "".
    EXPECT_EQ(setting("pending_migration"), "");
}

}  // namespace
}  // namespace app_lib::test
