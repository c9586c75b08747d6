// The program's data folder on a disk that fills up while a folder is indexed:
// a small tmpfs mounted over it, through the program's own set-up with a
// text embedder of the default shape. The run counts what it could not store
// with its cause, neither claims a clean completion nor marks the folder fully
// indexed, and once the disk is given room (remounted larger) stores every
// file, with its vectors, without a restart. A watcher batch, a sweep and
// the vector fill that meet a full disk do as such a run, and the folder list
// says so even when the disk refuses the write that says it. Mounting needs
// the privilege to; without it the tests are skipped.
#include <sys/mount.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "db/database.h"
#include "semantic/embedder/embedder.h"
#include "semantic/vector_store/vector_file.h"
#include "support/desktop_setup.h"
#include "support/eventually.h"
#include "support/folder_rows.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"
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

bool every_note_indexed_with_vectors(app::AppState& state, const std::string& folder) {
    auto folders = state.db->list_folders();
    auto files = state.db->list_all_files();
    auto chunks = state.db->list_all_chunks();
    if (!folders || !files || !chunks) return false;
    const bool complete = std::ranges::any_of(*folders, [&](const db::FolderRow& row) {
        return row.path == folder && row.fully_indexed_at && !row.indexing_in_progress;
    });
    const std::size_t vectors =
        state.pipeline->vector_store->read([](const auto& store) { return store.size(); });
    return complete && files->size() == kNotes && vectors == chunks->size();
}

bool fully_indexed(app::AppState& state) {
    auto folders = state.db->list_folders();
    return folders && folders->size() == 1 && folders->front().fully_indexed_at;
}

// The folder's row as the Index view reads it, through the dispatcher.
json::OrderedJson listed_folder(test::Desktop& desktop, const std::string& path) {
    auto folders = desktop.call("get_folders").get();
    if (!folders) return nullptr;
    const auto row = std::ranges::find_if(
        *folders, [&](const json::OrderedJson& folder) { return folder["path"] == path; });
    return row == folders->end() ? nullptr : *row;
}

// The folder's row as the database file holds it: whether it is marked fully
// indexed and in progress.
std::optional<std::pair<bool, bool>> stored_marks(app::AppState& state, const std::string& path) {
    auto connection = state.db->connection();
    if (!connection) return std::nullopt;
    auto marks = (*connection)
                     ->query_optional(
                         "SELECT fully_indexed_at IS NOT NULL, indexing_in_progress FROM folders "
                         "WHERE path = ?",
                         [](const db::Row& row) {
                             return std::pair(row.integer(0) != 0, row.integer(1) != 0);
                         },
                         path);
    return marks ? *marks : std::nullopt;
}

bool found(test::Desktop& desktop, const std::string& word, int note) {
    auto hits =
        desktop.call("search", {{"query", word}, {"topK", 5u}, {"filters", {{"mode", "keyword"}}}})
            .get();
    return hits && std::ranges::any_of(*hits, [&](const json::Json& hit) {
               return hit["filename"] == "note_" + std::to_string(note) + ".txt";
           });
}

// Notes of long words, each holding `word` followed by its number.
void write_notes(const fs::path& folder, const std::string& word) {
    for (int note = 0; note < kNotes; ++note) {
        std::string text = "the minutes of meeting " + word + std::to_string(note) + ":";
        for (int w = 0; w < 400; ++w) text += " harbourmasterbudget" + std::to_string(w * 7 + note);
        test::write_file(folder / ("note_" + std::to_string(note) + ".txt"), text);
    }
}

// Another program fills `disk` to its last byte with one file, returned.
fs::path fill_up(const fs::path& disk) {
    const fs::path filler = disk / "filler";
    std::ofstream out(filler, std::ios::binary);
    const std::string block(1 << 20, 'x');
    while (out.write(block.data(), block.size()) && out.flush()) {
    }
    return filler;
}

// The program over `disk` with a text embedder of the default shape, ready.
// (Or, with `model_at_start` false, once bring_model() is called.)
class FullDiskProgram {
  public:
    explicit FullDiskProgram(const fs::path& disk, bool model_at_start = true)
        : model_here_(std::make_shared<std::atomic<bool>>(model_at_start)),
          desktop_(disk, {.text_embedder = [dir = model_.path(), here = model_here_]()
                              -> Result<semantic::embedder::Embedder> {
                       if (!*here) return fail("no model here");
                       return semantic::embedder::load_custom_embedder(dir.string(), true);
                   }}) {}

    bool start() {
        return test::write_default_shaped_embedder(model_.path()) && desktop_.set_up() &&
               (!*model_here_ || model_ready());
    }
    // The model arrives, and the user asks for it again.
    bool bring_model() {
        *model_here_ = true;
        return desktop_.call("retry_model_download", {{"modelKey", "embedder"}}).get() &&
               model_ready();
    }
    test::Desktop& desktop() { return desktop_; }

    // Once a progress record of `stage` has come after the first `skipped`
    // events, that record and the events before it.
    std::optional<std::pair<json::Json, std::size_t>> record(std::size_t skipped,
                                                             const std::string& stage) {
        std::optional<std::pair<json::Json, std::size_t>> found;
        (void)test::eventually(
            [&] {
                const auto events = desktop_.events();
                const auto record = std::find_if(
                    events.begin() + skipped, events.end(), [&](const test::RecordedEvent& event) {
                        return event.name == "indexing-progress" &&
                               event.payload.value("stage", "") == stage;
                    });
                if (record == events.end()) return false;
                found.emplace(record->payload, record - events.begin());
                return true;
            },
            5min);
        return found;
    }

    // The progress record that ended the first run after the first `skipped`
    // events, once the queue worker has dealt with it (its queue is empty).
    std::optional<json::Json> run_end(std::size_t skipped) {
        const auto ended = [](const test::RecordedEvent& event) {
            if (event.name != "indexing-progress") return false;
            const std::string stage = event.payload.value("stage", "");
            return stage == "error" || stage == "complete";
        };
        std::optional<json::Json> end;
        (void)test::eventually(
            [&] {
                const auto events = desktop_.events();
                const auto last = std::find_if(events.begin() + skipped, events.end(), ended);
                if (std::none_of(last, events.end(), [](const test::RecordedEvent& event) {
                        return event.name == "index-queue-state" && event.payload.empty();
                    }))
                    return false;
                end = last->payload;
                return true;
            },
            5min);
        return end;
    }

    // Adds `folder` and waits for its run's end, complete, and every note's
    // vector. The run's end, not only what it stored: a re-run asked for while
    // its queue entry is still active joins it instead of following it.
    bool index_in_full(const std::string& folder) {
        if (!desktop_.call("add_folder", {{"path", folder}}).get()) return false;
        const auto end = run_end(0);
        return end && (*end)["stage"] == "complete" &&
               test::eventually(
                   [&] { return every_note_indexed_with_vectors(desktop_.state(), folder); }, 5min);
    }

    // Once every note of `folder` is stored with its vector and found by its
    // `word` again.
    bool stored_again(const std::string& folder, const std::string& word) {
        return test::eventually(
            [&] {
                return every_note_indexed_with_vectors(desktop_.state(), folder) &&
                       found(desktop_, word + std::to_string(kNotes - 1), kNotes - 1);
            },
            5min);
    }

  private:
    bool model_ready() {
        return desktop_.wait_for(
            [](const test::RecordedEvent& event) {
                return event.name == "model-status" && event.payload == "ready";
            },
            5min);
    }

    test::TempDir model_;
    std::shared_ptr<std::atomic<bool>> model_here_;
    test::Desktop desktop_;
};

TEST(FullDisk, FilesThatCouldNotBeStoredAreCountedAndStoredOnceTheDiskHasRoom) {
    SmallDisk disk("1m");
    if (disk.refusal()) GTEST_SKIP() << "cannot mount a tmpfs here: " << *disk.refusal();
    test::TempDir folder;
    write_notes(folder.path(), "qxnote");
    FullDiskProgram program(disk.path());
    ASSERT_TRUE(program.start());
    test::Desktop& desktop = program.desktop();
    const std::string path = folder.path().string();
    ASSERT_TRUE(desktop.call("add_folder", {{"path", path}}).get());

    // The run ends without claiming completion, and says why.
    const auto end = program.run_end(0);
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["stage"], "error");
    ASSERT_TRUE((*end)["error"].is_string());
    EXPECT_THAT((*end)["error"].get<std::string>(),
                HasSubstr("could not be stored: the disk is full"));
    EXPECT_FALSE(fully_indexed(desktop.state()));
    auto stored = desktop.state().db->list_all_files();
    ASSERT_TRUE(stored);
    EXPECT_LT(stored->size(), std::size_t(kNotes));

    // Given room, the folder is indexed again by itself.
    ASSERT_TRUE(disk.grow_to("400m"));
    ASSERT_TRUE(test::eventually(
        [&] { return every_note_indexed_with_vectors(desktop.state(), path); }, 5min));
    for (const int note : {0, 1, kNotes / 2, kNotes - 1})
        EXPECT_TRUE(found(desktop, "qxnote" + std::to_string(note), note)) << note;
}

// The database alone on a full disk, with its write-ahead log emptied first so
// that no write finds room in it: an unfinished mark it refused is listed all
// the same, and a complete run's mark ends it, refused too or not, so that
// writing it later cannot undo that run.
TEST(FullDisk, ARefusedUnfinishedMarkIsListedUntilACompleteRunMarksTheFolder) {
    SmallDisk disk("1m");
    if (disk.refusal()) GTEST_SKIP() << "cannot mount a tmpfs here: " << *disk.refusal();
    auto opened = db::open_database(disk.path() / "index.db", test::test_key());
    ASSERT_TRUE(opened) << opened.error().message();
    db::Database& db = **opened;
    const std::string folder = "/home/user/notes";
    test::add_folder_row(db, folder);
    // Whether the folder is listed as fully indexed, and as in progress.
    const auto listed = [&] {
        const db::FolderRow row = test::folder_row(db, folder);
        return std::pair(row.fully_indexed_at.has_value(), row.indexing_in_progress);
    };

    ASSERT_TRUE(db.empty_write_ahead_log());
    const fs::path filler = fill_up(disk.path());
    EXPECT_FALSE(db.mark_folder_unfinished(folder));
    EXPECT_EQ(listed(), std::pair(false, true));
    EXPECT_FALSE(db.mark_folder_fully_indexed(folder));
    EXPECT_EQ(listed(), std::pair(true, false));

    fs::remove(filler);
    const auto written = db.write_refused_marks();
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, 0u);
    EXPECT_EQ(listed(), std::pair(true, false));
}

// A folder an earlier run indexed in full, on a disk of its own with room.
class FullDiskAfterAFullRun : public testing::Test {
  protected:
    void SetUp() override {
        if (disk_.refusal()) GTEST_SKIP() << "cannot mount a tmpfs here: " << *disk_.refusal();
        write_notes(folder_.path(), "qxfirst");
        ASSERT_TRUE(program_.start());
        ASSERT_TRUE(program_.index_in_full(path_));
    }

    // An "error" record after the first `skipped` events names the full disk
    // (the rows or the vectors, whichever it refused first), and the folder
    // list says that the folder is fully indexed no more but in progress.
    void expect_the_folder_left_for_want_of_room(std::size_t skipped) {
        const auto error = program_.record(skipped, "error");
        ASSERT_TRUE(error);
        ASSERT_TRUE(error->first["error"].is_string());
        EXPECT_THAT(error->first["error"].get<std::string>(), HasSubstr(": the disk is full"));
        const json::OrderedJson row = listed_folder(program_.desktop(), path_);
        ASSERT_TRUE(row.is_object());
        EXPECT_TRUE(row["fully_indexed_at"].is_null()) << row.dump();
        EXPECT_EQ(row["indexing_in_progress"], true) << row.dump();
    }

    SmallDisk disk_{"48m"};
    test::TempDir folder_;
    const std::string path_ = folder_.path().string();
    FullDiskProgram program_{disk_.path()};
};

// Re-run on a disk that another program filled meanwhile: the folder is fully
// indexed no more (so the next launch runs it again) until the disk has room
// and the files are stored.
TEST_F(FullDiskAfterAFullRun,
       AFolderIndexedBeforeIsNotFullyIndexedWhileARerunCouldNotStoreItsFiles) {
    test::Desktop& desktop = program_.desktop();

    const fs::path filler = fill_up(disk_.path());
    write_notes(folder_.path(), "qxsecond");
    const std::size_t before_rerun = desktop.events().size();
    ASSERT_TRUE(desktop.call("index_directory", {{"path", path_}}).get());
    const auto end = program_.run_end(before_rerun);
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["stage"], "error");
    EXPECT_FALSE(fully_indexed(desktop.state()));

    fs::remove(filler);
    ASSERT_TRUE(program_.stored_again(path_, "qxsecond"));
}

// Its files change while another program has filled the disk: the watcher's
// batch says that they could not be stored and why, the folder is fully
// indexed no more, and once the disk has room a run stores the changed files,
// without a restart and without another change of them.
TEST_F(FullDiskAfterAFullRun,
       AWatcherBatchThatCouldNotStoreItsFilesLeavesThemToARunOnceTheDiskHasRoom) {
    test::Desktop& desktop = program_.desktop();

    const fs::path filler = fill_up(disk_.path());
    const std::size_t before_changes = desktop.events().size();
    write_notes(folder_.path(), "qxsecond");
    ASSERT_NO_FATAL_FAILURE(expect_the_folder_left_for_want_of_room(before_changes));

    fs::remove(filler);
    ASSERT_TRUE(program_.stored_again(path_, "qxsecond"));
    for (const int note : {0, kNotes / 2})
        EXPECT_TRUE(found(desktop, "qxsecond" + std::to_string(note), note)) << note;
}

// The disk refuses even the write that takes the folder's "fully indexed"
// mark away (the write-ahead log was emptied before another program filled
// the disk, so that no write finds room in it): the folder list says that the
// folder is not fully indexed all the same, and once the disk has room the
// database says so too, before the run that stores the changed files.
TEST_F(FullDiskAfterAFullRun, AFolderWhoseUnmarkTheDiskRefusedIsListedAsNotFullyIndexed) {
    test::Desktop& desktop = program_.desktop();
    app::AppState& state = desktop.state();
    ASSERT_TRUE(
        test::eventually([&] { return state.db->empty_write_ahead_log().has_value(); }, 60s));
    const fs::path filler = fill_up(disk_.path());
    const std::size_t before_changes = desktop.events().size();
    write_notes(folder_.path(), "qxsecond");
    ASSERT_NO_FATAL_FAILURE(expect_the_folder_left_for_want_of_room(before_changes));
    EXPECT_EQ(stored_marks(state, path_), std::pair(true, false)) << "the disk took the unmark";

    // Held back by the app mode, the run waits while the mark is written.
    ASSERT_TRUE(desktop.call("set_app_mode", {{"mode", "performance"}}).get());
    fs::remove(filler);
    EXPECT_TRUE(test::eventually(
        [&] { return stored_marks(state, path_) == std::pair(false, true); }, 5min));
    ASSERT_TRUE(desktop.call("set_app_mode", {{"mode", "active"}}).get());
    ASSERT_TRUE(program_.stored_again(path_, "qxsecond"));
    EXPECT_EQ(stored_marks(state, path_), std::pair(true, false));
}

// Its files change while the app mode holds the watcher back, and another
// program fills the disk meanwhile: the sweep on the return to "active" says
// that it could not store them and why, the folder is fully indexed no more,
// and once the disk has room a run stores them, without a restart.
TEST_F(FullDiskAfterAFullRun, ASweepThatCouldNotStoreItsFilesLeavesThemToARunOnceTheDiskHasRoom) {
    test::Desktop& desktop = program_.desktop();
    ASSERT_TRUE(desktop.call("set_app_mode", {{"mode", "performance"}}).get());
    ASSERT_TRUE(test::eventually(
        [&] {
            auto watcher = desktop.state().watcher->lock();
            return *watcher && (*watcher)->paused->load();
        },
        60s));
    write_notes(folder_.path(), "qxsecond");
    const fs::path filler = fill_up(disk_.path());
    const std::size_t before_sweep = desktop.events().size();
    ASSERT_TRUE(desktop.call("set_app_mode", {{"mode", "active"}}).get());
    ASSERT_NO_FATAL_FAILURE(expect_the_folder_left_for_want_of_room(before_sweep));

    fs::remove(filler);
    ASSERT_TRUE(program_.stored_again(path_, "qxsecond"));
}

// Notes indexed before the model came, whose chunks then get their vectors
// from the vector fill on a disk another program has filled: the fill says
// that it could not save them and why, and once the disk has room it saves
// them, without a restart, and says that it is done.
TEST(FullDisk, VectorsTheFillCouldNotSaveAreSavedOnceTheDiskHasRoom) {
    SmallDisk disk("48m");
    if (disk.refusal()) GTEST_SKIP() << "cannot mount a tmpfs here: " << *disk.refusal();
    test::TempDir folder;
    write_notes(folder.path(), "qxnote");
    FullDiskProgram program(disk.path(), /*model_at_start=*/false);
    ASSERT_TRUE(program.start());
    test::Desktop& desktop = program.desktop();
    ASSERT_TRUE(desktop.call("add_folder", {{"path", folder.path().string()}}).get());
    const auto run_end = program.run_end(0);
    ASSERT_TRUE(run_end);
    EXPECT_EQ((*run_end)["stage"], "complete");

    const fs::path filler = fill_up(disk.path());
    const std::size_t before_model = desktop.events().size();
    ASSERT_TRUE(program.bring_model());
    const auto error = program.record(before_model, "error");
    ASSERT_TRUE(error);
    ASSERT_TRUE(error->first["error"].is_string());
    EXPECT_THAT(error->first["error"].get<std::string>(),
                HasSubstr("vectors could not be saved: the disk is full"));

    fs::remove(filler);
    ASSERT_TRUE(program.record(error->second + 1, "complete"));
    auto saved = semantic::vector_store::load_vector_store(desktop.data_dir() / "vectors.bin",
                                                           test::test_key());
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(saved->size(), std::size_t(kNotes));
    EXPECT_TRUE(found(desktop, "qxnote" + std::to_string(kNotes - 1), kNotes - 1));
}

}  // namespace
}  // namespace app_lib
