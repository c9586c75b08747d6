// Removing folders and clearing the index through the dispatcher over really
// indexed folders. Removal: the
// clean-up takes exactly the files under the folder (byte-exact prefix, "%"
// and "_" literal), keeps the files that a folder still registered covers,
// drops their vectors and search entries, and stops the folder's run first.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "index_queue/file_watcher.h"
#include "index_queue/queue_worker.h"
#include "search/search_engine.h"
#include "semantic/vector_store/vector_file.h"
#include "support/command_harness.h"
#include "support/eventually.h"
#include "support/fake_text_embedder.h"
#include "support/folder_rows.h"
#include "support/test_keys.h"
#include "support/zip_fixture.h"

namespace app_lib::test {
namespace {

namespace fs = std::filesystem;

class FolderRemoval : public testing::Test {
  protected:
    void SetUp() override {
        state().pipeline->embedder.set(std::make_shared<FakeTextEmbedder>(16));
        engine->reset_query_embedder(std::make_shared<FakeTextEmbedder>(16));
        search::connect_index_changed(*state().pipeline->index_changed, engine);
    }

    app::AppState& state() { return harness.state(); }
    std::string folder(const std::string& name) { return (root.path() / name).string(); }
    // Writes one file named after its word into the folder, registers and indexes it.
    void add_indexed(const std::string& name, const std::vector<std::string>& words) {
        fs::create_directories(root.path() / name);
        for (const std::string& word : words)
            write_file(root.path() / name / (word + ".txt"), word);
        add_folder_row(*state().db, folder(name));
        ASSERT_TRUE(harness.index_folder(folder(name)));
    }
    void remove(const std::string& path) {
        auto answer = harness.call("remove_folder", {{"path", path}});
        ASSERT_TRUE(answer) << answer.error().message();
        EXPECT_TRUE(answer->is_null());
        ASSERT_TRUE(harness.app->wait_for([&](const RecordedEvent& event) {
            return event.name == "folder-cleanup-complete" && event.payload["path"] == path;
        }));
    }
    // The indexed files by name, and the files that have vectors.
    std::vector<std::string> indexed_names() {
        const std::vector<db::FileRow> files = state().db->list_all_files().value();
        std::vector<std::string> names;
        for (const db::FileRow& file : files) names.push_back(file.filename);
        std::ranges::sort(names);
        return names;
    }
    std::size_t files_with_vectors() {
        return state().pipeline->vector_store->read([](const auto& store) {
            std::set<std::int64_t> ids(store.file_ids().begin(), store.file_ids().end());
            return ids.size();
        });
    }
    bool found(std::string_view word) {
        (*state().pipeline->index_changed)();  // what a folder run does after it finishes
        search::SearchFilters filters;
        filters.mode = search::SearchMode::keyword;
        auto results = engine->search(word, std::move(filters), 10);
        return results && !results->empty();
    }

    CommandHarness harness;
    TempDir root;
    std::shared_ptr<search::SearchEngine> engine = std::make_shared<search::SearchEngine>(
        state().db, state().pipeline->vector_store, state().pipeline->clip_vector_store);
};

using Names = std::vector<std::string>;

TEST_F(FolderRemoval, TakesOnlyTheFolderItselfWithWildcardsAndLookalikesLiteral) {
    add_indexed("Docs", {"alpha"});
    add_indexed("Docs2", {"beta"});
    add_indexed("docs", {"gamma"});
    add_indexed("100%", {"delta"});
    add_indexed("1000", {"epsilon"});
    add_indexed("a_b", {"zeta"});
    add_indexed("aXb", {"eta"});
    ASSERT_TRUE(found("alpha"));
    // The files whose vectors a restart reads back from the vector file and its journal.
    const auto files_with_vectors_on_disk = [&] {
        auto loaded = semantic::vector_store::load_vector_store(harness.vectors_path(), test_key());
        EXPECT_TRUE(loaded) << loaded.error().message();
        return loaded ? std::set<std::int64_t>(loaded->file_ids().begin(), loaded->file_ids().end())
                            .size()
                      : 0;
    };
    ASSERT_EQ(files_with_vectors_on_disk(), 7u);

    remove(folder("Docs"));
    remove(folder("100%"));
    remove(folder("a_b"));
    // Another spelling names no row: the folder stays registered, and so do its files.
    remove(folder("1000") + "/");

    EXPECT_EQ(indexed_names(), (Names{"beta.txt", "epsilon.txt", "eta.txt", "gamma.txt"}));
    EXPECT_EQ(files_with_vectors(), 4u);
    EXPECT_EQ(files_with_vectors_on_disk(), 4u);
    EXPECT_FALSE(found("alpha"));
    EXPECT_TRUE(found("beta"));
    EXPECT_EQ(state().db->list_folders().value().size(), 4u);
}

TEST_F(FolderRemoval, FilesOfAFolderStillRegisteredAreKept) {
    add_indexed("outer", {"alpha"});
    add_indexed("outer/inner", {"beta"});
    add_indexed("other", {"gamma"});
    add_indexed("other/nested", {"delta"});

    remove(folder("outer"));  // inner is still registered inside it
    EXPECT_EQ(indexed_names(), (Names{"beta.txt", "delta.txt", "gamma.txt"}));
    EXPECT_TRUE(found("beta"));

    remove(folder("other/nested"));  // other still covers it
    EXPECT_EQ(indexed_names(), (Names{"beta.txt", "delta.txt", "gamma.txt"}));

    remove(folder("outer/inner"));
    EXPECT_EQ(indexed_names(), (Names{"delta.txt", "gamma.txt"}));
    EXPECT_EQ(files_with_vectors(), 2u);
    EXPECT_FALSE(found("beta"));
}

TEST_F(FolderRemoval, AFolderWithoutFilesStillCompletesAndDequeues) {
    EXPECT_EQ(harness.call("add_folder", {{"path", "/nowhere"}}).value(), 1);
    const bool had_vectors = fs::exists(harness.vectors_path());
    harness.app->clear_events();
    remove("/nowhere");
    std::vector<std::string> names;
    for (const RecordedEvent& event : harness.app->events()) names.push_back(event.name);
    EXPECT_THAT(names, testing::ElementsAre("index-queue-state", "background-summary-state",
                                            "folder-cleanup-complete"));
    EXPECT_TRUE(harness.queued_paths().empty());
    EXPECT_TRUE(state().db->list_folders().value().empty());
    EXPECT_TRUE(harness.background_generation.is_cancelled());
    EXPECT_EQ(fs::exists(harness.vectors_path()), had_vectors);  // no vector file written
}

TEST_F(FolderRemoval, TheRunOfTheRemovedFolderIsStoppedAndWaitedFor) {
    fs::create_directories(root.path() / "busy");
    for (const char* word : {"alpha", "beta", "gamma"})
        write_file(root.path() / "busy" / (std::string(word) + ".txt"), word);
    state().pipeline->indexing_control->store(indexer::IndexingControl::pause);
    auto worker = harness.start_queue_worker();
    ASSERT_EQ(harness.call("add_folder", {{"path", folder("busy")}}).value(), 1);
    // The run reports its pause after it turns active: clear the events only then.
    ASSERT_TRUE(eventually([&] {
        const auto reported = harness.app->progress();
        return !reported.empty() && reported.back().stage == "paused";
    }));
    harness.app->clear_events();

    remove(folder("busy"));
    const auto stopped = harness.app->progress();
    ASSERT_FALSE(stopped.empty());
    EXPECT_EQ(stopped.front().stage, "stopped");
    EXPECT_FALSE(stopped.front().current_file);
    EXPECT_TRUE(state().index_queue->is_empty());  // the clean-up waited for the run
    EXPECT_TRUE(indexed_names().empty());
    EXPECT_TRUE(state().db->list_folders().value().empty());
}

TEST_F(FolderRemoval, ClearingTheIndexKeepsFoldersAndSettings) {
    add_indexed("docs", {"alpha", "beta"});
    state().pipeline->clip_vector_store->write([](auto& store) {
        store.add({1, 1, std::vector<float>(512, 0.5f)});
    });
    ASSERT_TRUE(state().db->set_setting("watcher_enabled", "true"));
    auto watcher = harness.start_watcher();
    ASSERT_TRUE(watcher) << watcher.error().message();
    ASSERT_TRUE((*watcher)->watch_folder(folder("docs")));
    *state().watcher->lock() = std::move(*watcher);
    ASSERT_TRUE(found("alpha"));

    auto answer = harness.call("clear_index");
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_TRUE(answer->is_null());
    EXPECT_TRUE(indexed_names().empty());
    EXPECT_EQ(files_with_vectors(), 0u);
    EXPECT_FALSE(fs::exists(harness.vectors_path()));
    EXPECT_FALSE(found("alpha"));
    // The image vectors of the files gone go too.
    EXPECT_EQ(
        state().pipeline->clip_vector_store->read([](const auto& store) { return store.size(); }),
        0u);
    EXPECT_EQ(harness.call("get_watcher_status").value()["watched_folders"], 0);
    EXPECT_EQ(state().db->get_setting("watcher_enabled").value(), "true");
    const db::FolderRow row = folder_row(*state().db, folder("docs"));
    EXPECT_EQ(row.file_count, 0);
    EXPECT_FALSE(row.last_scan);
    EXPECT_TRUE(row.fully_indexed_at);  // still registered as it was
    state().watcher->lock()->reset();
}

}  // namespace
}  // namespace app_lib::test
