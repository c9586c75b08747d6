// The file watcher end to end with real inotify and a short batch window:
// batches, removals and renames reaching the index, the walk's rules,
// folders moved in and out, the embedder taken per batch, the set
// of watched folders, and a burst of 10,000 creations; with a scripted
// system watcher: lost changes, the pause and a watcher that cannot start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "index_queue/file_watcher.h"
#include "support/command_harness.h"
#include "support/eventually.h"
#include "support/fake_text_embedder.h"
#include "support/folder_rows.h"
#include "support/image_fixtures.h"
#include "support/recording_app.h"
#include "support/zip_fixture.h"

namespace app_lib::index_queue {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::ElementsAre;

constexpr std::size_t kDimension = 16;
constexpr auto kWindow = milliseconds(150);

class FileWatcherTest : public testing::Test {
  protected:
    void SetUp() override {
        test::add_folder_row(*state().db, root().string());
        state().pipeline->index_changed->set(
            [this] { record_refresh({}); },
            [this](std::vector<std::string> paths) { record_refresh(std::move(paths)); });
        set_embedder(std::make_shared<test::FakeTextEmbedder>(kDimension));
        auto watcher = app_.start_watcher({.batch_window = kWindow});
        ASSERT_TRUE(watcher) << watcher.error().message();
        watcher_ = std::move(*watcher);
        ASSERT_TRUE(watcher_->watch_folder(root().string()));
    }
    void TearDown() override { watcher_.reset(); }

    app::AppState& state() { return app_.state(); }
    fs::path root() const { return folder_.path(); }
    fs::path write(const fs::path& name, std::string_view text) {
        fs::create_directories((root() / name).parent_path());
        test::write_file(root() / name, text);
        return root() / name;
    }
    std::optional<db::FileRow> row(const fs::path& path) {
        auto found = state().db->get_file_by_path(path.string());
        return found ? *found : std::nullopt;
    }
    // files_processed of each watcher-event, as "reindexing:N" / "reindexed:N".
    std::vector<std::string> batches() {
        std::vector<std::string> out;
        for (const auto& event : app_.app->events()) {
            if (event.name != "watcher-event") continue;
            EXPECT_TRUE(event.payload["path"].is_null());
            out.push_back(event.payload["event_type"].get<std::string>() + ":" +
                          std::to_string(event.payload["files_processed"].get<std::uint64_t>()));
        }
        return out;
    }
    std::size_t done_batches() {
        return std::ranges::count_if(
            batches(), [](const std::string& b) { return b.starts_with("reindexed"); });
    }
    void wait_batches(std::size_t count) {
        ASSERT_TRUE(test::eventually([&] { return done_batches() >= count; })) << count;
    }
    std::size_t vector_count() {
        return state().pipeline->vector_store->read([](const auto& store) { return store.size(); });
    }
    // The paths of each refresh of the search, in order; none for a refresh of everything.
    void record_refresh(std::vector<std::string> paths) {
        std::lock_guard lock(refreshed_mutex_);
        refreshed_.push_back(std::move(paths));
    }
    std::vector<std::vector<std::string>> refreshed() {
        std::lock_guard lock(refreshed_mutex_);
        return refreshed_;
    }
    void set_embedder(std::shared_ptr<semantic::TextEmbedder> embedder) {
        state().pipeline->embedder.set(std::move(embedder));
    }

    test::TempDir folder_;
    // Before the app: its runtime may run a refresh until the app ends.
    std::mutex refreshed_mutex_;
    std::vector<std::vector<std::string>> refreshed_;
    test::CommandHarness app_{kDimension};
    std::unique_ptr<FileWatcher> watcher_;
};

TEST_F(FileWatcherTest, RepeatedSavesOfOneFileMakeOneBatchThatReachesTheIndex) {
    for (const char* text : {"first draft", "second draft", "final draft"})
        write("notes.txt", text);
    wait_batches(1);

    EXPECT_THAT(batches(), ElementsAre("reindexing:1", "reindexed:1"));
    auto stored = row(root() / "notes.txt");
    ASSERT_TRUE(stored);
    auto chunks = state().db->get_chunks_for_file(stored->id);
    ASSERT_TRUE(chunks && chunks->size() == 1);
    EXPECT_EQ((*chunks)[0].text, "final draft");
    EXPECT_EQ(vector_count(), 1u);
    EXPECT_TRUE(fs::exists(app_.vectors_path()));
    EXPECT_TRUE(test::eventually([&] { return refreshed().size() == 1; }));
}

TEST_F(FileWatcherTest, RenamesAndDeletionsUpdateTheIndex) {
    write("a.txt", "alpha");
    wait_batches(1);
    fs::rename(root() / "a.txt", root() / "b.txt");
    wait_batches(2);
    EXPECT_FALSE(row(root() / "a.txt"));
    ASSERT_TRUE(row(root() / "b.txt"));
    EXPECT_EQ(vector_count(), 1u);

    fs::remove(root() / "b.txt");
    write("never-indexed.txt", "x");
    fs::remove(root() / "never-indexed.txt");  // created and gone within one batch: still counted
    wait_batches(3);
    EXPECT_FALSE(row(root() / "b.txt"));
    EXPECT_FALSE(row(root() / "never-indexed.txt"));
    EXPECT_EQ(vector_count(), 0u);
    EXPECT_EQ(batches().back(), "reindexed:2");
}

// Photos renamed in a watched folder leave their old paths and stay in the
// index under the new ones, with their EXIF metadata, at once.
TEST_F(FileWatcherTest, RenamedPhotosStayInTheIndexUnderTheirNewNames) {
    for (const char* name : {"a.jpg", "b.jpg"}) {
        test::TempDir scratch;  // written whole, then moved in
        test::write_plain_image(scratch.path() / name);
        test::write_exif(scratch.path() / name, {{"Exif.Image.Model", "Pocket Camera"}});
        fs::rename(scratch.path() / name, root() / name);
    }
    wait_batches(1);
    ASSERT_TRUE(row(root() / "a.jpg") && row(root() / "b.jpg"));
    fs::rename(root() / "a.jpg", root() / "beach.jpg");
    fs::rename(root() / "b.jpg", root() / "harbour.jpg");
    ASSERT_TRUE(test::eventually([&] {
        return row(root() / "beach.jpg") && row(root() / "harbour.jpg") && !row(root() / "a.jpg") &&
               !row(root() / "b.jpg");
    }));

    auto recent = app_.call("get_recent_files", {{"limit", 10}});
    ASSERT_TRUE(recent) << recent.error().message();
    std::vector<std::string> paths;
    for (const auto& file : (*recent)["files"]) paths.push_back(file["path"].get<std::string>());
    EXPECT_THAT(paths, testing::UnorderedElementsAre((root() / "beach.jpg").string(),
                                                     (root() / "harbour.jpg").string()));
    auto beach = row(root() / "beach.jpg");
    ASSERT_TRUE(beach);
    EXPECT_THAT(beach->metadata_json.value_or(""), testing::HasSubstr("Pocket Camera"));
}

TEST_F(FileWatcherTest, FilesThatAFolderRunSkipsAreNotIndexed) {
    write("node_modules/pkg/index.js", "module.exports = 1");
    write("data", "no extension and no known name");
    fs::create_symlink(root() / "kept.md", root() / "link.txt");
    write("empty.txt", "");
    write("kept.md", "# kept");
    wait_batches(1);
    ASSERT_TRUE(test::eventually([&] { return row(root() / "kept.md").has_value(); }));

    EXPECT_FALSE(row(root() / "node_modules" / "pkg" / "index.js"));
    EXPECT_FALSE(row(root() / "data"));
    EXPECT_FALSE(row(root() / "link.txt"));
    EXPECT_FALSE(row(root() / "empty.txt"));
}

TEST_F(FileWatcherTest, ABatchThatChangedNothingRefreshesNothing) {
    write("data", "no extension and no known name");
    wait_batches(1);
    EXPECT_THAT(batches(), ElementsAre("reindexing:1", "reindexed:1"));
    EXPECT_FALSE(fs::exists(app_.vectors_path()));

    // The next batch changes a file: its refresh comes after any of the first.
    const std::string kept = write("kept.txt", "kept").string();
    wait_batches(2);
    ASSERT_TRUE(test::eventually([&] { return !refreshed().empty(); }));
    EXPECT_THAT(refreshed(), ElementsAre(ElementsAre(kept)));
}

TEST_F(FileWatcherTest, FoldersMovedInAreIndexedAndFoldersMovedOutLeaveTheIndex) {
    test::TempDir outside;
    fs::create_directories(outside.path() / "album" / "notes");
    test::write_file(outside.path() / "album" / "notes" / "one.txt", "one");
    test::write_file(outside.path() / "album" / "two.txt", "two");
    fs::rename(outside.path() / "album", root() / "album");
    ASSERT_TRUE(test::eventually([&] {
        return row(root() / "album" / "notes" / "one.txt") && row(root() / "album" / "two.txt");
    }));
    write("album/notes/three.txt", "three");  // inside a folder watched since the move
    ASSERT_TRUE(
        test::eventually([&] { return row(root() / "album/notes/three.txt").has_value(); }));

    fs::rename(root() / "album", outside.path() / "album");
    ASSERT_TRUE(test::eventually([&] {
        auto count = state().db->count_files();
        return count && *count == 0;
    }));
    EXPECT_EQ(vector_count(), 0u);
}

// The batches share the text embedder's slot with folder runs: the first
// batch after a model arrives embeds its files, and the pass over chunks
// without vectors that it asks for gives the earlier ones theirs.
TEST_F(FileWatcherTest, TheFirstBatchAfterAModelArrivesEmbedsItsFilesAndTheEarlierOnes) {
    set_embedder(nullptr);
    write("first.txt", "no model yet");
    wait_batches(1);
    EXPECT_TRUE(row(root() / "first.txt"));
    EXPECT_EQ(vector_count(), 0u);

    set_embedder(std::make_shared<test::FakeTextEmbedder>(kDimension));
    write("second.txt", "model loaded");
    wait_batches(2);
    EXPECT_TRUE(test::eventually([&] { return vector_count() == 2; }));
}

TEST_F(FileWatcherTest, AFolderIsWatchedOnceAndUnwatchingEndsItsReports) {
    ASSERT_TRUE(watcher_->watch_folder(root().string()));
    ASSERT_TRUE(watcher_->watch_folder(root().string() + "/"));
    EXPECT_EQ(watcher_->watched_count(), 1u);
    auto missing = watcher_->watch_folder((root() / "missing").string());
    EXPECT_FALSE(missing);
    EXPECT_EQ(watcher_->watched_count(), 1u);

    watcher_->unwatch_folder("/never/watched");
    watcher_->unwatch_folder(root().string() + "/");
    EXPECT_EQ(watcher_->watched_count(), 0u);
    write("unwatched.txt", "quiet");
    // A folder still watched reports after it: the system's events come in order.
    test::TempDir marker;
    test::add_folder_row(*state().db, marker.path().string());
    ASSERT_TRUE(watcher_->watch_folder(marker.path().string()));
    test::write_file(marker.path() / "marker.txt", "reported");
    wait_batches(1);
    EXPECT_THAT(batches(), ElementsAre("reindexing:1", "reindexed:1"));
    EXPECT_FALSE(row(root() / "unwatched.txt"));
    watcher_->unwatch_all_folders();
}

TEST_F(FileWatcherTest, ABurstOfTenThousandCreationsLosesNothing) {
    constexpr int kFiles = 10'000;
    for (int dir = 0; dir < 10; ++dir) fs::create_directory(root() / ("d" + std::to_string(dir)));
    for (int i = 0; i < kFiles; ++i) {
        test::write_file(
            root() / ("d" + std::to_string(i % 10)) / ("f" + std::to_string(i) + ".txt"),
            "file number " + std::to_string(i));
    }
    ASSERT_TRUE(test::eventually(
        [&] {
            auto count = state().db->count_files();
            return count && *count == kFiles;
        },
        std::chrono::minutes(5)));
    // One batch at a time: each start is followed by its end before the next starts.
    ASSERT_TRUE(test::eventually(
        [&] { return batches().size() % 2 == 0 && vector_count() == std::size_t(kFiles); }));
    const auto all = batches();
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_TRUE(all[i].starts_with(i % 2 == 0 ? "reindexing:" : "reindexed:")) << i;
    }
}

// A system watcher that reports only what the test makes it report.
class ScriptedDirectoryWatcher final : public platform::DirectoryWatcher {
  public:
    Status watch(const fs::path&) override { return {}; }
    void unwatch(const fs::path&) override {}
};

// A watcher over an indexed folder whose system watcher reports, at once and
// on the caller's thread, what the test passes to report().
class ScriptedWatcherTest : public testing::Test {
  protected:
    void SetUp() override {
        test::add_folder_row(*app_.state().db, folder_.path().string());
        app_.state().pipeline->embedder.set(std::make_shared<test::FakeTextEmbedder>(kDimension));
        auto watcher =
            app_.start_watcher({.batch_window = kWindow,
                                .create_os_watcher = [this](platform::FileChangeCallback callback,
                                                            platform::DescendFilter)
                                    -> Result<std::unique_ptr<platform::DirectoryWatcher>> {
                                    report_ = std::move(callback);
                                    return std::make_unique<ScriptedDirectoryWatcher>();
                                }});
        ASSERT_TRUE(watcher) << watcher.error().message();
        watcher_ = std::move(*watcher);
    }
    void TearDown() override { watcher_.reset(); }

    fs::path write(const std::string& name) {
        test::write_file(folder_.path() / name, name);
        return folder_.path() / name;
    }
    void report(platform::FileChange::Kind kind, const fs::path& path) { report_({kind, {path}}); }
    bool indexed(const fs::path& path) {
        auto found = app_.state().db->get_file_by_path(path.string());
        return found && *found;
    }

    test::TestApp app_{kDimension};
    test::TempDir folder_;
    platform::FileChangeCallback report_;
    std::unique_ptr<FileWatcher> watcher_;
};

TEST_F(ScriptedWatcherTest, LostChangesMakeTheWatcherSweepTheFolder) {
    const fs::path missed = write("missed.txt");
    report(platform::FileChange::Kind::overflow, folder_.path());
    ASSERT_TRUE(app_.app->wait_for_stage("idle"));
    EXPECT_TRUE(indexed(missed));
    EXPECT_EQ(app_.app->progress().front().stage, "sweeping");
}

TEST_F(ScriptedWatcherTest, APausedWatcherDropsChangesSilently) {
    const fs::path dropped = write("while-paused.txt");
    const fs::path kept = write("after.txt");
    watcher_->paused->store(true);
    report(platform::FileChange::Kind::created, dropped);
    watcher_->paused->store(false);
    report(platform::FileChange::Kind::created, kept);

    // Had the first change been kept, it would share the batch of the second.
    ASSERT_TRUE(app_.app->wait_for([](const test::RecordedEvent& event) {
        return event.name == "watcher-event" && event.payload["event_type"] == "reindexed";
    }));
    std::vector<std::uint64_t> batch_sizes;
    for (const json::OrderedJson& payload : app_.app->payloads("watcher-event"))
        batch_sizes.push_back(payload["files_processed"].get<std::uint64_t>());
    EXPECT_THAT(batch_sizes, ElementsAre(1u, 1u));
    EXPECT_TRUE(indexed(kept));
    EXPECT_FALSE(indexed(dropped));
}

TEST(FileWatcherSetUpTest, AWatcherThatCannotStartIsAnError) {
    test::TestApp app(kDimension);
    auto watcher = app.start_watcher(
        {.create_os_watcher = [](platform::FileChangeCallback, platform::DescendFilter)
             -> Result<std::unique_ptr<platform::DirectoryWatcher>> {
            return fail("inotify is not available");
        }});
    ASSERT_FALSE(watcher);
    EXPECT_EQ(watcher.error().message(), "inotify is not available");
}

}  // namespace
}  // namespace app_lib::index_queue
