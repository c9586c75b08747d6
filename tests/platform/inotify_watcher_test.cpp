// The inotify watcher on real folders: the kinds it reports (never an
// access, nor a close after writing nothing), renames as two paths, folders that appear,
// overlapping roots that count their watches, folders left out by the filter, and a root it cannot
// watch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>

#include "platform/directory_watcher.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace app_lib::platform {
namespace {

namespace fs = std::filesystem;
using Kind = FileChange::Kind;
using std::chrono::milliseconds;

// The watcher's callback appends to seen_ under mutex_, and the helpers read it under the same
// lock, so a test may poll while reports still arrive.
class InotifyWatcherTest : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root() / "sub");
        fs::create_directories(root() / "other");
        fs::create_directories(root() / "skipped");
        auto watcher = create_inotify_watcher(
            [this](FileChange change) {
                std::lock_guard lock(mutex_);
                // A change with several paths becomes one entry per path, all with the change's
                // kind, so the helpers can look for each path by itself.
                for (const fs::path& path : change.paths) seen_.emplace_back(change.kind, path);
            },
            [](const fs::path& dir) { return dir.filename() != "skipped"; });
        // A fatal failure here keeps the test body from running, so the tests can use watcher_
        // without a null check.
        ASSERT_TRUE(watcher) << watcher.error().message();
        watcher_ = std::move(*watcher);
    }

    // One level below the temporary folder, which leaves room beside it for folders that are moved
    // into or out of the watched tree.
    fs::path root() const { return dir_.path() / "root"; }
    bool saw(Kind kind, const fs::path& path) {
        std::lock_guard lock(mutex_);
        return std::ranges::find(seen_, std::pair(kind, path)) != seen_.end();
    }
    std::size_t reports(const fs::path& path) {
        std::lock_guard lock(mutex_);
        return std::ranges::count_if(seen_,
                                     [&](const auto& change) { return change.second == path; });
    }
    bool saw_any(const fs::path& path) {
        std::lock_guard lock(mutex_);
        return std::ranges::any_of(seen_,
                                   [&](const auto& change) { return change.second == path; });
    }
    // Writes a marker file and waits for its report, so that every earlier change was read.
    void settle(const fs::path& folder) {
        // The counter gives each marker a new name, so the report of an earlier marker cannot end
        // this wait. The folder itself must be watched, or the wait runs its ten seconds and
        // fails.
        const fs::path marker = folder / ("marker" + std::to_string(markers_++));
        test::write_file(marker, "m");
        ASSERT_TRUE(test::eventually([&] { return saw_any(marker); }, std::chrono::seconds(10)));
    }

    test::TempDir dir_;
    std::mutex mutex_;
    std::vector<std::pair<Kind, fs::path>> seen_;
    int markers_ = 0;
    // Declared last and so destroyed first, while the mutex and the list its callback uses still
    // exist.
    std::unique_ptr<DirectoryWatcher> watcher_;
};

TEST_F(InotifyWatcherTest, ReportsCreationsChangesRenamesAndRemovalsButNoAccess) {
    // Both files exist before the watch starts, so their creation is not reported and any report
    // of read.txt would come from the read below.
    test::write_file(root() / "read.txt", "already here");
    test::write_file(root() / "touched.txt", "already here");
    ASSERT_TRUE(watcher_->watch(root()));

    test::write_file(root() / "sub" / "new.txt", "hello");
    std::string content;
    std::ifstream(root() / "read.txt") >> content;  // an access only
    fs::last_write_time(root() / "touched.txt", fs::file_time_type::clock::now());
    // A move between two watched folders is expected as a removal of the old path and a creation
    // of the new one.
    fs::rename(root() / "sub" / "new.txt", root() / "other" / "moved.txt");
    fs::remove(root() / "other" / "moved.txt");
    settle(root());

    EXPECT_TRUE(saw(Kind::created, root() / "sub" / "new.txt"));
    EXPECT_TRUE(saw(Kind::modified, root() / "touched.txt"));
    EXPECT_TRUE(saw(Kind::removed, root() / "sub" / "new.txt"));
    EXPECT_TRUE(saw(Kind::created, root() / "other" / "moved.txt"));
    EXPECT_TRUE(saw(Kind::removed, root() / "other" / "moved.txt"));
    EXPECT_FALSE(saw_any(root() / "read.txt"));
}

// Tag readers open files for writing and write nothing; the close that
// follows is no change once the file's last change was reported. Writes
// through a mapping raise no modification of their own, only the close.
TEST_F(InotifyWatcherTest, AFileClosedAfterWritingNothingIsNoChange) {
    const fs::path song = root() / "song.mp3";
    test::write_file(song, "tagged audio");
    ASSERT_TRUE(watcher_->watch(root()));
    auto open_and_close = [&](bool write_through_mapping) {
        // Opened for writing even when nothing is written, since inotify tells the close of a
        // writable descriptor from that of a read-only one. The shared writable mapping needs the
        // read access too.
        const int fd = ::open(song.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        if (write_through_mapping) {
            // Only a shared mapping carries the store through to the file; a private one would
            // change this process's copy alone.
            void* mapped = ::mmap(nullptr, 4, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            ASSERT_NE(mapped, MAP_FAILED);
            std::memcpy(mapped, "TAGS", 4);
            ::munmap(mapped, 4);
        }
        ::close(fd);
    };

    fs::last_write_time(song, fs::file_time_type::clock::now());  // touched
    settle(root());
    // Later counts are compared with this one, as the touch may give more than one report. With
    // one report here, the count stays 1 after three empty closes, becomes 2 after the mapped
    // write and stays 2 after the last close.
    const std::size_t touched = reports(song);
    ASSERT_GE(touched, 1u);
    for (int read = 0; read < 3; ++read) open_and_close(false);
    settle(root());
    EXPECT_EQ(reports(song), touched);

    open_and_close(true);
    settle(root());
    EXPECT_EQ(reports(song), touched + 1);
    open_and_close(false);
    settle(root());
    EXPECT_EQ(reports(song), touched + 1);
}

TEST_F(InotifyWatcherTest, FoldersThatAppearAreWatchedAndTheirFilesReported) {
    ASSERT_TRUE(watcher_->watch(root()));
    const fs::path outside = dir_.path() / "outside";
    fs::create_directories(outside / "deeper");
    // Written before the folder enters the root, so no event inside the watched tree announces
    // this file; it has to be found when the folder arrives.
    test::write_file(outside / "deeper" / "early.txt", "made before the move");
    fs::rename(outside, root() / "arrived");
    fs::create_directories(root() / "made" / "inner");
    // A marker reported from the innermost folders shows that they are watched themselves, not
    // just the folder that appeared.
    settle(root() / "arrived" / "deeper");
    settle(root() / "made" / "inner");

    EXPECT_TRUE(saw(Kind::created, root() / "arrived" / "deeper" / "early.txt"));

    fs::rename(root() / "arrived", dir_.path() / "left");
    settle(root());
    EXPECT_TRUE(saw(Kind::removed, root() / "arrived"));
    // An inotify watch belongs to the folder and not to its path, so it would outlive the move
    // unless removed. The file is looked for under both the old and the new path.
    test::write_file(dir_.path() / "left" / "deeper" / "after.txt", "not watched any more");
    settle(root());
    EXPECT_FALSE(saw_any(root() / "arrived" / "deeper" / "after.txt"));
    EXPECT_FALSE(saw_any(dir_.path() / "left" / "deeper" / "after.txt"));
}

TEST_F(InotifyWatcherTest, OverlappingRootsKeepSharedFoldersWatched) {
    ASSERT_TRUE(watcher_->watch(root()));
    // The folder "sub" is now covered twice, by the outer root and as a root itself; dropping the
    // outer one must leave it watched.
    ASSERT_TRUE(watcher_->watch(root() / "sub"));
    watcher_->unwatch(root());
    watcher_->unwatch(root() / "never-watched");
    // The marker goes into "sub" because the outer root is no longer watched and would never
    // report it.
    settle(root() / "sub");

    test::write_file(root() / "other" / "quiet.txt", "no longer watched");
    test::write_file(root() / "skipped" / "quiet.txt", "never watched");
    settle(root() / "sub");
    EXPECT_FALSE(saw_any(root() / "other" / "quiet.txt"));
    EXPECT_FALSE(saw_any(root() / "skipped" / "quiet.txt"));

    watcher_->unwatch(root() / "sub");
    test::write_file(root() / "sub" / "late.txt", "after the last root");
    // With both earlier roots gone, another folder has to be watched to give settle() a place for
    // its marker.
    ASSERT_TRUE(watcher_->watch(root() / "other"));
    settle(root() / "other");
    EXPECT_FALSE(saw_any(root() / "sub" / "late.txt"));
}

TEST_F(InotifyWatcherTest, AFolderThatCannotBeWatchedIsAnErrorNamingIt) {
    auto missing = watcher_->watch(root() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().message(), testing::HasSubstr((root() / "missing").string()));
    EXPECT_THAT(watch_limit_text("/data"),
                testing::AllOf(testing::HasSubstr("/data"),
                               testing::HasSubstr("fs.inotify.max_user_watches")));
}

}  // namespace
}  // namespace app_lib::platform
