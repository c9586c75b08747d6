// The watcher switches with a real file watcher (which folders are attached,
// what the status says, when a sweep catches up), and the index statistics
// over a known tree of file rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "index_queue/file_watcher.h"
#include "support/command_harness.h"
#include "support/db_test_database.h"
#include "support/eventually.h"
#include "support/fake_text_embedder.h"
#include "support/folder_rows.h"
#include "support/zip_fixture.h"

namespace app_lib::test {
namespace {

namespace fs = std::filesystem;

// Checks the watcher commands against real folders and the statistics commands against rows whose
// totals can be added up by hand. The fixture stores five folder rows, of which "ready" alone
// meets every condition for being watched; the tests turn the switches and read the effect back
// through get_watcher_status. The watcher sits in a slot of the app state that stays empty until
// start_watcher fills it, and the commands have to answer in both cases. The statistics test uses
// a harness of its own and no watcher.
class WatcherCommands : public testing::Test {
  protected:
    void SetUp() override {
        state().pipeline->embedder.set(std::make_shared<FakeTextEmbedder>(16));
        for (const char* name : {"ready", "own_off", "unfinished", "disabled"})
            fs::create_directories(root.path() / name);
        db::Database& db = *state().db;
        // This row meets all the conditions. Each of the following breaks one: its own switch is
        // off, it was never indexed in full, it is disabled, or it is not on the disk.
        add_folder_row(db, path("ready"));
        add_folder_row(db, path("own_off"), {.watcher_enabled = false});
        add_folder_row(db, path("unfinished"), {.fully_indexed_at = std::nullopt});
        add_folder_row(db, path("disabled"), {.enabled = false});
        // No directory of this name was created above, so the row points at a folder that cannot
        // be reached.
        add_folder_row(db, path("unmounted"));
    }
    // Drops the watcher while the app state and the watched folders still exist; the members are
    // destroyed only after this.
    void TearDown() override { state().watcher->lock()->reset(); }

    app::AppState& state() { return harness.state(); }
    std::string path(const std::string& name) { return (root.path() / name).string(); }
    // Moves the watcher into the slot where the commands look for it. A failed assertion here ends
    // this helper, not the test that called it.
    void start_watcher() {
        auto watcher = harness.start_watcher();
        ASSERT_TRUE(watcher) << watcher.error().message();
        *state().watcher->lock() = std::move(*watcher);
    }
    // A refused command is reported with its name and yields the string "failed", so that a
    // comparison with the answer fails as well instead of throwing.
    json::OrderedJson call(std::string_view command,
                           const json::Json& payload = json::Json::object()) {
        auto answer = harness.call(command, payload);
        EXPECT_TRUE(answer) << command << ": " << answer.error().message();
        return answer.value_or(json::OrderedJson("failed"));
    }
    json::OrderedJson status(bool active, std::size_t watched) {
        return {{"active", active}, {"watched_folders", watched}};
    }

    CommandHarness harness;
    TempDir root;
};

TEST_F(WatcherCommands, TheGlobalSwitchAttachesOnlyQualifyingFoldersAndDetachesAll) {
    call("set_app_watcher_enabled", {{"enabled", true}});  // no watcher yet
    EXPECT_EQ(call("get_watcher_status"), status(false, 0));
    // The choice is stored even when there is no watcher to act on it.
    EXPECT_EQ(state().db->get_setting("watcher_enabled").value(), "true");

    start_watcher();
    call("set_app_watcher_enabled", {{"enabled", true}});
    EXPECT_EQ(call("get_watcher_status"), status(true, 1));  // "ready" only
    // Switching on a second time must not attach the folder twice, so the count stays at 1.
    call("set_app_watcher_enabled", {{"enabled", true}});
    EXPECT_EQ(call("get_watcher_status"), status(true, 1));

    call("set_app_watcher_enabled", {{"enabled", false}});
    // Switching off detaches the folders but leaves the watcher itself active.
    EXPECT_EQ(call("get_watcher_status"), status(true, 0));
    EXPECT_EQ(state().db->get_setting("watcher_enabled").value(), "false");
}

TEST_F(WatcherCommands, AFolderSwitchActsOnlyOnAFullyIndexedReachableFolder) {
    start_watcher();
    // While the global switch is off, a folder's own switch attaches nothing.
    ASSERT_TRUE(state().db->set_setting("watcher_enabled", "false"));
    call("set_folder_watcher_enabled", {{"path", path("ready")}, {"enabled", true}});
    EXPECT_EQ(call("get_watcher_status"), status(true, 0));  // stored only

    ASSERT_TRUE(state().db->delete_setting("watcher_enabled"));  // missing counts as on
    // Three folders that stay detached although their switch is turned on: one not indexed in
    // full, one not on the disk and one without a row. Even the last is answered without an error.
    call("set_folder_watcher_enabled", {{"path", path("unfinished")}, {"enabled", true}});
    call("set_folder_watcher_enabled", {{"path", path("unmounted")}, {"enabled", true}});
    call("set_folder_watcher_enabled", {{"path", path("nowhere")}, {"enabled", true}});
    EXPECT_EQ(call("get_watcher_status"), status(true, 0));

    // A file that appeared while the folder was not watched is caught up by the sweep.
    write_file(root.path() / "ready" / "late.txt", "arrived while unwatched");
    call("set_folder_watcher_enabled", {{"path", path("ready")}, {"enabled", true}});
    EXPECT_EQ(call("get_watcher_status"), status(true, 1));
    // The sweep need not be over when the command returns, so the row is polled for. The condition
    // asks first whether the query worked, then whether it found a row.
    EXPECT_TRUE(eventually([&] {
        auto file = state().db->get_file_by_path(path("ready") + "/late.txt");
        return file && *file;
    }));

    call("set_folder_watcher_enabled", {{"path", path("ready")}, {"enabled", false}});
    EXPECT_EQ(call("get_watcher_status"), status(true, 0));
    // Besides detaching the folder, the command has stored the choice in its row.
    EXPECT_FALSE(folder_row(*state().db, path("ready")).watcher_enabled);
}

TEST(IndexStatistics, CountsAndBreakdownsOfAKnownTree) {
    CommandHarness harness;
    db::Database& db = *harness.state().db;
    EXPECT_EQ(harness.call("get_extension_counts").value(), json::OrderedJson::array());
    const json::OrderedJson empty = harness.call("get_stats").value();
    EXPECT_EQ(empty["file_count"], 0);
    // Without files there is no time to report, and the answer says so with null.
    EXPECT_TRUE(empty["last_indexed"].is_null());

    struct File {
        std::string path, extension, indexed_at;
        std::optional<std::int64_t> size;  // none: unknown
    };
    // The rows cover the edges: TXT beside txt, a file without a known size, a folder Docs2 whose
    // name begins like Docs, and a folder name with a percent sign, which is a wildcard in SQL
    // LIKE.
    const File files[] = {
        {"/d/Docs/a.pdf", "pdf", "2026-01-01T00:00:00+00:00", 10},
        {"/d/Docs/sub/b.pdf", "pdf", "2026-03-01T00:00:00+00:00", 20},
        {"/d/Docs/c.txt", "txt", "2026-02-01T00:00:00+00:00", std::nullopt},
        {"/d/Docs/d.TXT", "TXT", "2026-02-01T00:00:00+00:00", 5},
        {"/d/Docs2/e.pdf", "pdf", "2026-02-01T00:00:00+00:00", 7},
        {"/d/100%/f.txt", "txt", "2026-02-01T00:00:00+00:00", 1},
    };
    auto connection = db.connection();
    for (const File& file : files) {
        auto stored =
            db.store_file_with_chunks(make_file(file.path, file.extension, file.indexed_at),
                                      std::vector{make_chunk(0, "text")});
        ASSERT_TRUE(stored) << stored.error().message();
        // Overwrites the size that came with make_file; an absent value leaves the size unknown.
        ASSERT_TRUE((*connection)
                        ->execute("UPDATE files SET size_bytes = ? WHERE id = ?", file.size,
                                  stored->file_id));
    }
    add_folder_row(db, "/d/Docs");

    // For pdf, 10 + 20 + 7 = 37. The two txt files add up to 1, as c.txt has no size. TXT is a
    // group of its own, and the groups run from the highest count down.
    EXPECT_EQ(json::dump(harness.call("get_extension_counts").value()),
              R"([{"count":3,"extension":"pdf","total_size_bytes":37},)"
              R"({"count":2,"extension":"txt","total_size_bytes":1},)"
              R"({"count":1,"extension":"TXT","total_size_bytes":5}])");
    // A trailing slash must make no difference to which files belong to the folder.
    for (const char* folder : {"/d/Docs", "/d/Docs/"}) {
        const json::OrderedJson rows =
            harness.call("get_folder_extension_breakdown", {{"path", folder}}).value();
        // The two files are a.pdf and sub/b.pdf, 10 + 20 = 30 bytes. The 7 bytes of Docs2/e.pdf
        // stay out, although that path also begins with /d/Docs.
        EXPECT_EQ(json::dump(rows[0]),
                  R"({"extension":"pdf","file_count":2,"total_size_bytes":30})")
            << folder;
        EXPECT_EQ(rows.size(), 3u) << folder;
    }
    // Taken as a pattern, /d/1% would also match /d/100%/f.txt; the empty answer shows that the
    // percent sign is read literally.
    const json::OrderedJson wildcard =
        harness.call("get_folder_extension_breakdown", {{"path", "/d/1%"}}).value();
    EXPECT_TRUE(wildcard.empty());

    // The sizes of the index files in the data folder; the image vectors do not count.
    write_file(harness.data_dir.path() / "quillstone.db", std::string(1000, 'x'));
    write_file(harness.data_dir.path() / "vectors.bin", std::string(300, 'x'));
    write_file(harness.data_dir.path() / "clip_vectors.bin", std::string(5000, 'x'));
    harness.state().pipeline->vector_store->write([](auto& store) {
        store.add({1, 1, std::vector<float>(16, 0.25f)});
    });
    json::OrderedJson stats = harness.call("get_stats").value();
    // The size is 1000 + 300 = 1300, without the 5000 bytes of the image vectors. The time is the
    // latest among the rows, that of b.pdf.
    EXPECT_EQ(json::dump(stats),
              R"({"chunk_count":6,"file_count":6,"folder_count":1,"index_size_bytes":1300,)"
              R"("last_indexed":"2026-03-01T00:00:00+00:00","vector_count":1})");
    // The vector count comes from the store in memory, so it stays 1 when the file is gone, while
    // the size falls back to 1000.
    fs::remove(harness.data_dir.path() / "vectors.bin");
    stats = harness.call("get_stats").value();
    EXPECT_EQ(stats["index_size_bytes"], 1000);
    EXPECT_EQ(stats["vector_count"], 1);
}

}  // namespace
}  // namespace app_lib::test
