// A folder indexed with the tiny text model through the real queue worker,
// searched in every mode, then changed on disk: the watcher's re-index and
// removal reach the results.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/text_model.h"
#include "index_queue/file_watcher.h"
#include "index_queue/queue_worker.h"
#include "support/command_harness.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/tiny_embedder.h"
#include "support/zip_fixture.h"

namespace app_lib::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// Holds a whole application around a temporary folder: the harness supplies state, commands and
// search engine, a real worker indexes, and a real watcher reports changes on disk.
class SearchEndToEnd : public testing::Test {
  protected:
    // The embedder is installed before the worker starts, so no file can be taken up without a
    // model. A watcher that fails to start ends the set-up here, and the test body is then not
    // run.
    void SetUp() override {
        app::install_text_embedder(state(), tiny_embedder());
        auto watcher = harness.start_watcher({.batch_window = 200ms});
        ASSERT_TRUE(watcher) << watcher.error().message();
        *state().watcher->lock() = std::move(*watcher);
        worker = harness.start_queue_worker();
    }
    // Ends the worker while the folder and the harness are still there for it.
    void TearDown() override { worker.reset(); }

    app::AppState& state() { return harness.state(); }
    void write(const std::string& name, const std::string& text) {
        write_file(root.path() / name, text);
    }
    // A failed search is recorded as a test failure and gives an empty list, so a check for no
    // hits cannot quietly pass because of an error.
    Names found(std::string_view query, std::string mode) {
        search::SearchFilters filters;
        filters.mode = search::search_mode_from_text(mode);
        auto hits = harness.search_engine->search(query, std::move(filters), 10);
        EXPECT_TRUE(hits) << hits.error().message();
        Names names;
        if (hits)
            for (const search::SearchResult& hit : *hits) names.push_back(hit.filename);
        return names;
    }
    // A folder list that cannot be read counts as not finished, which lets a polling caller simply
    // try again.
    bool indexed() {
        auto folders = state().db->list_folders();
        return folders && folders->size() == 1 && folders->front().fully_indexed_at &&
               !folders->front().indexing_in_progress;
    }

    // Members are destroyed in reverse order, so the worker goes first and the harness last; keep
    // that order when adding members.
    CommandHarness harness{kTinyEmbedderDimension};
    TempDir root;
    std::unique_ptr<index_queue::IndexQueueWorker> worker;
};

TEST_F(SearchEndToEnd, EveryModeFindsTheIndexedFilesAndTheResultsFollowTheDisk) {
    write("alpha.txt", "the quokka eats fresh leaves at dawn");
    write("beta.txt", "a wombat digs long burrows under the hill");
    write("gamma.txt", "the kangaroo jumps over the fence");
    ASSERT_TRUE(harness.call("add_folder", {{"path", root.path().string()}}));
    // Indexing goes on in the worker after the command has returned, so the searches must wait for
    // its end.
    ASSERT_TRUE(eventually([&] { return indexed(); }));

    for (const char* mode : {"keyword", "exact", "hybrid"}) {
        const Names names = found("wombat", mode);
        ASSERT_FALSE(names.empty()) << mode;
        EXPECT_EQ(names.front(), "beta.txt") << mode;
    }
    // Only membership is checked, as the ranking of a tiny model is no firm ground for an expected
    // order.
    const Names semantic = found("an animal digging", "semantic");
    EXPECT_FALSE(semantic.empty());
    for (const std::string& name : semantic)
        EXPECT_TRUE(name == "alpha.txt" || name == "beta.txt" || name == "gamma.txt") << name;

    // Watching has to begin before the files change, or there would be no events to follow.
    ASSERT_TRUE((*state().watcher->lock())->watch_folder(root.path().string()));
    write("alpha.txt", "the quokka now reads about zebras");
    fs::remove(root.path() / "beta.txt");
    EXPECT_TRUE(eventually([&] { return found("zebras", "keyword") == Names{"alpha.txt"}; }));
    EXPECT_TRUE(eventually([&] { return found("wombat", "keyword").empty(); }));
    // Hybrid mode may still offer other files by meaning, so only the removed file's absence is
    // required.
    EXPECT_EQ(std::ranges::count(found("wombat", "hybrid"), std::string("beta.txt")), 0);
    EXPECT_TRUE(found("dawn", "exact").empty());
}

}  // namespace
}  // namespace app_lib::test
