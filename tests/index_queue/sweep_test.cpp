// The sweep on real folders: the reconcile of one folder (new, changed,
// vanished and unreadable files, the walk's skips, an unreadable root, its
// gates, the yield to the queue and a stop) and the pass over all folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "db/active_hours.h"
#include "index_queue/folder_reconcile.h"
#include "index_queue/sweep.h"
#include "indexer/file_indexer.h"
#include "indexer/walker.h"
#include "semantic/vector_store/vector_file.h"
#include "support/counting_extraction.h"
#include "support/db_test_database.h"
#include "support/eventually.h"
#include "support/fake_text_embedder.h"
#include "support/folder_rows.h"
#include "support/recording_app.h"
#include "support/zip_fixture.h"

namespace app_lib::index_queue {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

// TestApp and the fake embedder are built with the same dimension, so both agree on the length of
// a vector.
constexpr std::size_t kDimension = 16;

class SweepTest : public testing::Test {
  protected:
    // Runs before each test body, so the first sweep already has a model, and each call of
    // index_changed from then on adds one to refreshes_.
    void SetUp() override {
        state().pipeline->index_changed->set([this] { ++refreshes_; });
        state().pipeline->embedder.set(embedder_);
    }

    app::AppState& state() { return app_.state(); }
    db::Database& db() { return *state().db; }
    std::string folder() const { return folder_.path().string(); }
    // The name may hold subfolders, which are created as needed. An existing file is overwritten,
    // and the returned path is the key under which the tests look up its row. The modification
    // time is left to the system, so a test that edits a file sets a later time itself.
    std::string write(const std::string& name, std::string_view text) {
        const fs::path path = folder_.path() / name;
        fs::create_directories(path.parent_path());
        test::write_file(path, text);
        return path.string();
    }
    void sweep(const std::string& path) { app_.state().sweep->folder(path); }
    // A failed query and a missing row both come back as nullopt.
    std::optional<db::FileRow> row(const std::string& path) {
        auto found = db().get_file_by_path(path);
        return found ? *found : std::nullopt;
    }
    // Looks at the first chunk alone, which is enough for the one-line files here. A missing row,
    // a failed query and a row without chunks give the empty string.
    std::string text_of(const std::string& path) {
        auto stored = row(path);
        if (!stored) return "";
        auto chunks = db().get_chunks_for_file(stored->id);
        return chunks && !chunks->empty() ? chunks->front().text : "";
    }
    // The ids are copied while the store is held for reading, so the caller can compare them after
    // the access has ended.
    std::vector<std::int64_t> vector_files(semantic::SharedVectorStore& store) {
        return store.read([](const auto& vectors) {
            return std::vector<std::int64_t>(vectors.file_ids().begin(), vectors.file_ids().end());
        });
    }
    // Flattens each progress record to "stage processed/total", in the order reported, so that one
    // matcher checks stages, counts and order together.
    std::vector<std::string> stages() {
        std::vector<std::string> out;
        for (const auto& record : app_.app->progress()) {
            out.push_back(
                fmt::format("{} {}/{}", record.stage, record.files_processed, record.files_total));
        }
        return out;
    }

    test::TestApp app_{kDimension};
    test::TempDir folder_;
    std::shared_ptr<test::FakeTextEmbedder> embedder_ =
        std::make_shared<test::FakeTextEmbedder>(kDimension);
    std::atomic<int> refreshes_{0};  // the search is refreshed before the sweep ends
};

TEST_F(SweepTest, ReconcileCatchesUpWithNewChangedAndVanishedFiles) {
    test::add_folder_row(db(), folder());
    const std::string keep = write("keep.txt", "unchanged text");
    const std::string change = write("change.txt", "old text");
    const std::string vanish = write("sub/vanish.txt", "soon gone");
    const std::string skipped = write("node_modules/kept.txt", "never walked");
    sweep(folder());
    // Four files are on disk but the total is 3: the one below node_modules is left out by the
    // walk and does not count.
    EXPECT_THAT(stages(), ElementsAre("sweeping 0/3", "idle 3/3"));
    EXPECT_EQ(refreshes_, 1);
    const auto kept_row = row(keep);
    ASSERT_TRUE(kept_row && row(change) && row(vanish));
    EXPECT_FALSE(row(skipped));

    // A row of a file the walk skips but that exists, and one whose path the
    // system refuses to look up: neither is known to be gone.
    ASSERT_TRUE(test::store_file(db(), test::make_file(skipped)));
    // Common file systems limit one name to 255 bytes. With 304 the lookup ends in an error
    // instead of "no such file", and an error must not be taken as proof that the file is gone.
    const std::string unreadable = folder() + "/" + std::string(300, 'u') + ".txt";
    ASSERT_TRUE(test::store_file(db(), test::make_file(unreadable)));
    // The id has to be read now, because the sweep below deletes the row that holds it.
    const std::int64_t vanished_id = row(vanish)->id;
    // Plants an image vector under the id of the file about to vanish. The sweep must clear this
    // second store as well as the text vectors.
    state().pipeline->clip_vector_store->write([&](auto& store) {
        store.add({0, vanished_id, std::vector<float>(512, 1.0f)});
    });
    const fs::path clip_file = app_.data_dir.path() / "clip_vectors.bin";
    // Puts the planted vector on disk before the sweep. Without this save, the check of the loaded
    // file below could not show that anything was removed from it.
    ASSERT_TRUE(state().pipeline->clip_vector_store->save());
    write("change.txt", "new text");
    // The two writes come moments apart. A time five seconds ahead makes the file clearly newer
    // than its last indexing, however coarse the file system's clock is.
    fs::last_write_time(change, fs::file_time_type::clock::now() + std::chrono::seconds(5));
    fs::remove(vanish);
    sweep(folder());

    EXPECT_EQ(text_of(change), "new text");
    EXPECT_EQ(row(keep), kept_row);  // not modified since it was indexed: left alone
    EXPECT_FALSE(row(vanish));
    EXPECT_TRUE(row(skipped));
    EXPECT_TRUE(row(unreadable));
    // The two rows stored by hand have no vectors, so just the kept and the changed file appear.
    // The id of the changed file is read again here because its re-index may have given it a new
    // one.
    EXPECT_THAT(vector_files(*state().pipeline->vector_store),
                testing::UnorderedElementsAre(row(keep)->id, row(change)->id));
    EXPECT_THAT(vector_files(*state().pipeline->clip_vector_store), testing::IsEmpty());
    auto clip_on_disk = semantic::vector_store::load_vector_store(clip_file, test::test_key());
    ASSERT_TRUE(clip_on_disk);
    EXPECT_TRUE(clip_on_disk->empty());  // the removed image vector left the disk too
    EXPECT_FALSE(test::folder_row(db(), folder()).indexing_in_progress);
    EXPECT_EQ(refreshes_, 2);
}

TEST_F(SweepTest, AFolderThatCannotBeReadLosesNothing) {
    const std::string root = folder() + "/drive";
    test::add_folder_row(db(), root);
    write("drive/a.txt", "on the drive");
    sweep(root);
    ASSERT_TRUE(row(root + "/a.txt"));

    // Moves the whole root away, as when a drive is unmounted. The file is now missing at its
    // stored path, but so is its root, and a root that cannot be read says nothing about the files
    // below it.
    fs::rename(root, folder() + "/unmounted");
    sweep(root);
    EXPECT_TRUE(row(root + "/a.txt"));
    EXPECT_EQ(vector_files(*state().pipeline->vector_store).size(), 1u);
    EXPECT_FALSE(test::folder_row(db(), root).indexing_in_progress);
}

TEST_F(SweepTest, GatesLeaveTheFolderUntouched) {
    // One reason for the sweep to refuse a folder: the row it is stored with, and a step that runs
    // after the row exists and before the sweep.
    struct Gate {
        std::string what;
        test::FolderRowSpec row;
        std::function<void(app::AppState&, app::AppHandle&, const std::string&)> arrange;
    };
    // Twelve hours from now, wrapped to stay within a day: at minute 800 it is (800 + 720) % 1440
    // = 80, and the case below opens from 80 to 81.
    const std::int64_t away =
        (system_clock().local_minute_of_day() + 720) % 1440;  // a window that is not now
    const Gate gates[] = {
        {"not active",
         {},
         [](auto& state, auto&, auto&) { state.app_mode->store(tasks::AppMode::performance); }},
        {"queued",
         {},
         [](auto& state, auto& app, auto& path) { state.index_queue->enqueue_folder(app, path); }},
        {"never fully indexed", {.fully_indexed_at = std::nullopt}, [](auto&, auto&, auto&) {}},
        {"outside its hours",
         {.active_hours_start = away, .active_hours_end = (away + 1) % 1440},
         [](auto&, auto&, auto&) {}},
    };
    // Each gate gets its own application and folder, so a changed mode or a queued folder from one
    // case cannot hold back the next and hide a gate that fails.
    for (const Gate& gate : gates) {
        test::TestApp app(kDimension);
        test::TempDir dir;
        test::write_file(dir.path() / "a.txt", "text");
        test::add_folder_row(*app.state().db, dir.path().string(), gate.row);
        gate.arrange(app.state(), *app.app, dir.path().string());
        app.state().sweep->folder(dir.path().string());
        // A failed count turns into -1, which differs from 0, so a database error fails the test
        // instead of passing for an untouched folder.
        auto count = app.state().db->count_files();
        EXPECT_EQ(count.value_or(-1), 0) << gate.what;
        EXPECT_THAT(app.app->progress(), testing::IsEmpty()) << gate.what;
    }
}

TEST_F(SweepTest, AQueuedFolderMakesTheSweepYieldWithoutRemovingAnything) {
    test::add_folder_row(db(), folder());
    const std::string vanished = folder() + "/vanished.txt";
    ASSERT_TRUE(test::store_file(db(), test::make_file(vanished)));
    write("new.txt", "not yet indexed");
    // The queued folder is a different one, so the gate for a folder that is itself queued does
    // not apply: the sweep starts, then gives way.
    state().index_queue->enqueue_folder(*app_.app, "/another/folder");
    sweep(folder());

    EXPECT_TRUE(row(vanished));
    EXPECT_FALSE(row(folder() + "/new.txt"));
    // The total of 1 is new.txt, found by the walk; the vanished file is not part of it. The
    // closing "idle" still shows 0 processed, as the sweep gave way before its first file.
    EXPECT_THAT(stages(), ElementsAre("sweeping 0/1", "idle 0/1"));
    EXPECT_FALSE(test::folder_row(db(), folder()).indexing_in_progress);
}

TEST_F(SweepTest, AStopEndsTheRunSilentlyWithTheFolderUnfinished) {
    test::add_folder_row(db(), folder());
    write("a.txt", "text");
    state().pipeline->indexing_control->store(indexer::IndexingControl::stop);
    sweep(folder());
    EXPECT_FALSE(row(folder() + "/a.txt"));
    EXPECT_THAT(stages(), testing::IsEmpty());
    // Unlike a yield to the queue, which clears this mark, a stop leaves it set, so the folder is
    // still recorded as unfinished.
    EXPECT_TRUE(test::folder_row(db(), folder()).indexing_in_progress);
}

// While a vector fill reports its work, the sweep's records would overwrite
// its own: an "idle" must not say that nothing goes on.
TEST_F(SweepTest, ItsRecordsLeaveAVectorFillsStanding) {
    test::add_folder_row(db(), folder());
    write("a.txt", "a new note");
    // Gives the vector fill something to do: a chunk in the database with no vector, for a file
    // outside the swept folder.
    ASSERT_TRUE(db().store_file_with_chunks(test::make_file("/elsewhere/b.txt"),
                                            std::vector{test::make_chunk(0, "without a vector")}));
    auto gated = std::make_shared<test::GatedTextEmbedder>(embedder_);
    gated->gated = true;
    {
        auto& pipeline = *state().pipeline;
        pipeline.embedder.set(gated);
        pipeline.limits.progress_every = std::chrono::hours(1);  // no repeats
    }
    state().vector_fill->request();
    // Waits until the fill is inside the embedder. Swapping the model or sweeping earlier could
    // let the sweep run before the fill has reported anything.
    gated->entered.acquire();                   // the fill's batch is being embedded
    // The fill stays blocked in the gated embedder it already entered. If the sweep were given
    // that one too, it would wait for a release that comes only after it returns.
    state().pipeline->embedder.set(embedder_);  // for the sweep's batch
    sweep(folder());
    EXPECT_TRUE(row(folder() + "/a.txt"));
    gated->let_go.release();
    const auto stages = [&] {
        std::vector<std::string> out;
        for (const auto& record : app_.app->progress()) out.push_back(record.stage);
        return out;
    };
    // The fill ends on another thread, so its last record is awaited instead of read at once.
    ASSERT_TRUE(test::eventually([&] { return std::ranges::count(stages(), "complete") > 0; }));
    // Neither "sweeping" nor "idle" may appear, although the sweep did index a file in the
    // meantime.
    EXPECT_THAT(stages(), ElementsAre("embedding", "complete"));
}

TEST_F(SweepTest, AFileWhoseTimeAloneChangedKeepsItsRowAndVectors) {
    test::add_folder_row(db(), folder());
    const std::string note = write("note.txt", "the same words as before");
    ASSERT_TRUE(app_.index_folder(folder_.path()));
    const auto indexed = row(note);
    ASSERT_TRUE(indexed && indexed->content_hash);
    refreshes_ = 0;  // the run's own
    // The newer time makes the file look changed, while its content still matches the stored hash.
    fs::last_write_time(note, fs::file_time_type::clock::now() + std::chrono::hours(1));
    sweep(folder());
    // Compares the whole row, id included. A re-index would replace the row, and the vectors are
    // tied to its id.
    EXPECT_EQ(row(note), indexed);
    EXPECT_THAT(vector_files(*state().pipeline->vector_store), ElementsAre(indexed->id));
    EXPECT_EQ(refreshes_, 0);
}

// Files that a folder run stored without text, or could not read, are
// handled once: the sweep after the run reads none of them again.
TEST_F(SweepTest, AfterAFolderRunTheSweepReadsNoFileAgain) {
    test::add_folder_row(db(), folder());
    write("blank.txt", " \n\t ");
    write("broken.docx", "not a zip archive");
    write("fine.txt", "some words");
    // The counter has to be in place before the folder run, since its count is the baseline for
    // the sweep.
    auto counting = test::count_extractions(state());
    ASSERT_TRUE(app_.index_folder(folder_.path()));
    const int extractions = counting->extractions;
    EXPECT_EQ(extractions, 3);
    sweep(folder());
    EXPECT_EQ(counting->extractions, extractions);
    EXPECT_TRUE(row(folder() + "/blank.txt"));
    // The unreadable file has no row, so to the walk it looks like a new file. The unchanged count
    // above shows that it is still not tried again.
    EXPECT_FALSE(row(folder() + "/broken.docx"));
}

// The hash reads the first MiB and the size: a longer file edited further on,
// its size kept, is re-indexed by its newer modification time.
TEST_F(SweepTest, AnEditPastTheFirstMibThatKeepsTheSizeIsIndexed) {
    test::add_folder_row(db(), folder());
    std::string text;
    // Numbered words up to at least 1,600,000 characters, well past the 1,048,576 bytes that the
    // hash reads.
    for (int i = 0; text.size() < 1'600'000; ++i) text += "word" + std::to_string(i) + ' ';
    const std::string path = write("long.txt", text);
    sweep(folder());
    ASSERT_TRUE(row(path));
    // The text ends in "word155555 ", 11 characters with the space. Starting 11 from the end, the
    // 10 characters of the last word are swapped for 10 others, so size and first MiB, and with
    // them the hash, stay the same.
    text.replace(text.size() - 11, 10, "quokka9999");
    write("long.txt", text);
    fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(5));
    sweep(folder());
    // The edit is at the end of the text, so every chunk is searched; text_of would show only the
    // first.
    auto chunks = db().get_chunks_for_file(row(path)->id).value();
    EXPECT_TRUE(std::ranges::any_of(chunks, [](const db::ChunkRow& chunk) {
        return chunk.text.find("quokka9999") != std::string::npos;
    }));
}

TEST_F(SweepTest, DisabledExtensionsAreNeitherIndexedNorRemoved) {
    test::add_folder_row(db(), folder());
    ASSERT_TRUE(db().set_setting("disabled_extensions", R"(["md"])"));
    // The extension is in upper case while the setting lists "md", so the file counts as disabled
    // only if case is ignored.
    const std::string stored = write("stored.MD", "# stored before");
    ASSERT_TRUE(test::store_file(db(), test::make_file(stored, "MD")));
    const std::string fresh = write("fresh.md", "# new");
    sweep(folder());
    EXPECT_TRUE(row(stored));
    EXPECT_FALSE(row(fresh));
    EXPECT_EQ(refreshes_, 0);  // nothing changed
}

TEST_F(SweepTest, APassSweepsOnlyWatchedFullyIndexedEnabledFolders) {
    // The first folder has the default row; each of the others departs from it in one field, so
    // each exclusion is tested on its own.
    const std::pair<std::string, test::FolderRowSpec> folders[] = {
        {"eligible", {}},
        {"disabled", {.enabled = false}},
        {"unwatched", {.watcher_enabled = false}},
        {"unfinished", {.fully_indexed_at = std::nullopt}},
    };
    for (const auto& [name, spec] : folders) {
        write(name + "/a.txt", "text of " + name);
        test::add_folder_row(db(), folder() + "/" + name, spec);
    }
    auto indexed = [&] {
        std::vector<std::string> names;
        for (const auto& [name, spec] : folders)
            if (row(folder() + "/" + name + "/a.txt")) names.push_back(name);
        return names;
    };
    auto pass = [&] { app_.state().sweep->all_folders(); };

    ASSERT_TRUE(db().set_setting("watcher_enabled", "True"));  // only "true" is on
    pass();
    // With the setting about to be removed, the busy queue is the only thing left to stop the
    // second pass.
    state().index_queue->enqueue_folder(*app_.app, "/busy");
    ASSERT_TRUE(db().delete_setting("watcher_enabled"));  // missing: on
    pass();
    // One check covers both passes, as a file indexed by either would still have its row.
    EXPECT_THAT(indexed(), testing::IsEmpty());

    state().index_queue->clear_pending(*app_.app);
    pass();
    EXPECT_THAT(indexed(), ElementsAre("eligible"));
}

// After a start: what changed while the program was down, and a re-index cut
// short before its vectors were saved (a row without its hash), reach the
// index once the queue has let the folder go.
TEST_F(SweepTest, TheSweepAfterStartWaitsForTheQueueThenCatchesUp) {
    test::add_folder_row(db(), folder());
    const std::string edited = write("edited.txt", "before the crash");
    const std::string cut_short = write("cut.txt", "indexed, vectors never saved");
    sweep(folder());
    ASSERT_TRUE(row(edited) && row(cut_short)->content_hash);
    write("edited.txt", "after the crash");
    fs::last_write_time(edited, fs::file_time_type::clock::now() + std::chrono::seconds(5));
    {
        // Rebuilds the state of a re-index cut short: the row is replaced and its vectors are
        // made, but the content hash is still missing because no save followed.
        indexer::FileIndexer indexer(*state().pipeline, indexer::kChangedFileOptions);
        ASSERT_TRUE(indexer::reindex_changed_file(indexer, cut_short));
        indexer.embed_pending();  // the vectors, but not their save
    }
    const std::int64_t cut_id = row(cut_short)->id;
    ASSERT_FALSE(row(cut_short)->content_hash);

    state().index_queue->enqueue_folder(*app_.app, folder());
    const runtime::CancelFlag stop;
    std::jthread after_start([&] { app_.state().sweep->after_start(stop); });
    // The waiting thread may already be running, but the folder is still queued, so the old text
    // must stand whichever thread is ahead.
    EXPECT_EQ(text_of(edited), "before the crash");  // not while the queue holds it
    state().index_queue->clear_pending(*app_.app);   // wakes the wait
    // The results are read only after the sweep's thread has ended, so they are final.
    after_start.join();
    EXPECT_EQ(text_of(edited), "after the crash");
    // The file itself did not change, so a new id shows that the missing hash alone was enough to
    // have it indexed again.
    EXPECT_NE(row(cut_short)->id, cut_id);
    EXPECT_EQ(row(cut_short)->content_hash, indexer::hash_file(cut_short));
}

TEST_F(SweepTest, AStopEndsTheSweepAfterStartWhileItWaitsForTheQueue) {
    test::add_folder_row(db(), folder());
    const std::string edited = write("edited.txt", "before the stop");
    sweep(folder());
    write("edited.txt", "after the stop");
    fs::last_write_time(edited, fs::file_time_type::clock::now() + std::chrono::seconds(5));

    state().index_queue->enqueue_folder(*app_.app, folder());
    const runtime::CancelFlag stop;
    std::jthread after_start([&] { app_.state().sweep->after_start(stop); });
    // The queue still holds the folder, so the stop alone can end the wait; a sweep that ignored
    // it would leave the join below hanging. The flag may be set before or after the thread starts
    // to wait, and both orders must work.
    stop.cancel();
    after_start.join();
    EXPECT_EQ(text_of(edited), "before the stop");
}

}  // namespace
}  // namespace app_lib::index_queue
