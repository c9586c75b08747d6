// The watcher on a folder of tagged audio and text with the real extraction
// workers and its real two-second batches: one change to each file gives one
// re-index per file, and then the folder stays quiet. Reading a file for its
// re-index must not count as a change of it, or the watcher re-indexes the
// file every few seconds for ever; a file that fails to extract is no
// exception.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "index_queue/file_watcher.h"
#include "support/audio_fixtures.h"
#include "support/fake_text_embedder.h"
#include "support/folder_rows.h"
#include "support/recording_app.h"
#include "support/zip_fixture.h"

namespace app_lib::index_queue {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr std::size_t kDimension = 16;

std::vector<std::string> watcher_events(const test::RecordingAppHandle& app) {
    std::vector<std::string> out;
    for (const auto& payload : app.payloads("watcher-event")) {
        out.push_back(payload["event_type"].get<std::string>() + ":" +
                      std::to_string(payload["files_processed"].get<std::uint64_t>()));
    }
    return out;
}

TEST(WatcherQuiet, OneChangePerFileGivesOneReindexEachAndThenSilence) {
    test::TempDir folder;
    test::TestApp app{kDimension};
    const fs::path mp3 = folder.path() / "song.mp3";
    const fs::path flac = folder.path() / "song.flac";
    const fs::path text = folder.path() / "notes.txt";
    const fs::path damaged = folder.path() / "damaged.mp3";
    const test::AudioTags tags{.title = "Evening", .artist = "The Band", .album = "Live"};
    test::write_noise(mp3, test::AudioContainer::mp3, 2.0);
    test::write_tags(mp3, tags);
    test::write_noise(flac, test::AudioContainer::flac, 2.0);
    test::write_tags(flac, tags);
    test::write_file(text, "first notes");
    test::write_file(damaged, std::string(8192, 'x'));

    test::add_folder_row(*app.state().db, folder.path().string());
    app.state().pipeline->embedder.set(std::make_shared<test::FakeTextEmbedder>(kDimension));
    auto watcher = app.start_watcher();
    ASSERT_TRUE(watcher) << watcher.error().message();
    ASSERT_TRUE((*watcher)->watch_folder(folder.path().string()));

    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(mp3, now);
    fs::last_write_time(flac, now);
    test::write_file(text, "second notes");
    test::write_file(damaged, std::string(8192, 'y'));
    ASSERT_TRUE(app.app->wait_for(
        [](const test::RecordedEvent& event) {
            return event.name == "watcher-event" && event.payload["event_type"] == "reindexed";
        },
        seconds(60)));
    // The damaged file is tried and fails; the other three are re-indexed.
    EXPECT_THAT(watcher_events(*app.app), testing::ElementsAre("reindexing:4", "reindexed:3"));
    for (const fs::path& indexed : {mp3, flac, text}) {
        auto row = app.state().db->get_file_by_path(indexed.string());
        ASSERT_TRUE(row && *row) << indexed;
    }

    // A change after the batch comes in a batch of its own: what the re-index
    // read reached the system's queue before it and would have joined it.
    test::write_file(folder.path() / "marker.txt", "written after the batch");
    ASSERT_TRUE(app.app->wait_for(
        [](const test::RecordedEvent& event) {
            return event.name == "watcher-event" && event.payload["event_type"] == "reindexed" &&
                   event.payload["files_processed"] == 1;
        },
        seconds(60)));
    EXPECT_THAT(watcher_events(*app.app),
                testing::ElementsAre("reindexing:4", "reindexed:3", "reindexing:1", "reindexed:1"));
    watcher->reset();
}

}  // namespace
}  // namespace app_lib::index_queue
