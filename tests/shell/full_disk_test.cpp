// The program's data folder on a disk that fills up while a folder is indexed:
// a small tmpfs mounted over it, through the program's own set-up with a
// text embedder of the default shape. The run counts what it could not store
// with its cause, neither claims a clean completion nor marks the folder fully
// indexed, and once the disk is given room (remounted larger) stores every
// file, with its vectors, without a restart. Mounting needs the privilege
// to; without it the test is skipped.
#include <sys/mount.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "semantic/embedder/embedder.h"
#include "support/desktop_setup.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/test_model.h"
#include "support/zip_fixture.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;

// A tmpfs of `size` over a folder of its own, unmounted when dropped.
class SmallDisk {
  public:
    explicit SmallDisk(const char* size) {
        const std::string options = std::string("mode=0700,size=") + size;
        if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) != 0)
            refusal_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (!refusal_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    const std::optional<std::string>& refusal() const { return refusal_; }
    const fs::path& path() const { return dir_.path(); }
    bool grow_to(const char* size) {
        const std::string options = std::string("size=") + size;
        return ::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
    }

  private:
    test::TempDir dir_;
    std::optional<std::string> refusal_;
};

// Few notes of long words: a few fill the disk, and the model has little to embed.
constexpr int kNotes = 80;

std::string code_word(int note) {
    return "qx" + std::to_string(note) + "note";
}

bool every_note_indexed_with_vectors(app::AppState& state, const std::string& folder) {
    auto folders = state.db->list_folders();
    auto files = state.db->list_all_files();
    auto chunks = state.db->list_all_chunks();
    if (!folders || !files || !chunks) return false;
    const bool complete = std::ranges::any_of(*folders, [&](const db::FolderRow& row) {
        return row.path == folder && row.fully_indexed_at && !row.indexing_in_progress;
    });
    const std::size_t vectors =
        state.vector_store->read([](const auto& store) { return store.size(); });
    return complete && files->size() == kNotes && vectors == chunks->size();
}

bool found(test::Desktop& desktop, int note) {
    auto hits =
        desktop
            .call("search",
                  {{"query", code_word(note)}, {"topK", 5u}, {"filters", {{"mode", "keyword"}}}})
            .get();
    return hits && std::ranges::any_of(*hits, [&](const json::Json& hit) {
               return hit["filename"] == "note_" + std::to_string(note) + ".txt";
           });
}

TEST(FullDisk, FilesThatCouldNotBeStoredAreCountedAndStoredOnceTheDiskHasRoom) {
    SmallDisk disk("1m");
    if (disk.refusal()) GTEST_SKIP() << "cannot mount a tmpfs here: " << *disk.refusal();
    test::TempDir folder, model;
    for (int note = 0; note < kNotes; ++note) {
        std::string text = "the minutes of meeting " + code_word(note) + ":";
        for (int word = 0; word < 400; ++word)
            text += " harbourmasterbudget" + std::to_string(word * 7 + note);
        test::write_file(folder.path() / ("note_" + std::to_string(note) + ".txt"), text);
    }
    ASSERT_TRUE(test::write_default_shaped_embedder(model.path()));
    test::Desktop desktop(disk.path(), {.text_embedder = [dir = model.path()] {
                              return semantic::embedder::load_custom_embedder(dir.string(), true);
                          }});
    ASSERT_TRUE(desktop.set_up());
    ASSERT_TRUE(desktop.wait_for(
        [](const test::RecordedEvent& event) {
            return event.name == "model-status" && event.payload == "ready";
        },
        5min));
    const std::string path = folder.path().string();
    ASSERT_TRUE(desktop.call("add_folder", {{"path", path}}).get());

    // The run ends without claiming completion, and says why; the queue is
    // empty again once the worker has dealt with its end.
    const auto run_ended = [](const test::RecordedEvent& event) {
        if (event.name != "indexing-progress") return false;
        const std::string stage = event.payload.value("stage", "");
        return stage == "error" || stage == "complete";
    };
    ASSERT_TRUE(test::eventually(
        [&] {
            const auto events = desktop.events();
            const auto end = std::ranges::find_if(events, run_ended);
            return std::any_of(end, events.end(), [](const test::RecordedEvent& event) {
                return event.name == "index-queue-state" && event.payload.empty();
            });
        },
        5min));
    const auto events = desktop.events();
    const auto end = std::ranges::find_if(events, run_ended);
    EXPECT_EQ(end->payload["stage"], "error");
    ASSERT_TRUE(end->payload["error"].is_string());
    EXPECT_THAT(end->payload["error"].get<std::string>(),
                HasSubstr("could not be stored: the disk is full"));
    auto folders = desktop.state().db->list_folders();
    ASSERT_TRUE(folders);
    ASSERT_EQ(folders->size(), 1u);
    EXPECT_FALSE(folders->front().fully_indexed_at);
    auto stored = desktop.state().db->list_all_files();
    ASSERT_TRUE(stored);
    EXPECT_LT(stored->size(), std::size_t(kNotes));

    // Given room, the folder is indexed again by itself.
    ASSERT_TRUE(disk.grow_to("400m"));
    ASSERT_TRUE(test::eventually(
        [&] { return every_note_indexed_with_vectors(desktop.state(), path); }, 5min));
    for (const int note : {0, 1, kNotes / 2, kNotes - 1}) EXPECT_TRUE(found(desktop, note)) << note;
}

}  // namespace
}  // namespace app_lib
