// The indexing commands against the real queue worker, folder run and search
// engine: a generated folder is added, indexed and found; runs are paused,
// resumed, cancelled and stopped in the middle; the whole index is reset
// while a folder is being indexed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "index_queue/queue_worker.h"
#include "search/search_engine.h"
#include "support/command_harness.h"
#include "support/eventually.h"
#include "support/fake_text_embedder.h"
#include "support/folder_rows.h"
#include "support/zip_fixture.h"

namespace app_lib::test {
namespace {

namespace fs = std::filesystem;

// Runs the indexing commands with a real queue worker and search engine; just the text embedder is
// fake. A folder is queued by add_folder, taken by the worker and indexed, after which the
// index-changed signal lets the engine find its files. Since the worker runs on its own, tests
// poll for a state with eventually() before they check it. Pausing before a folder is added holds
// its run at a known point, so that stop, cancel and reset reliably meet a run in progress.
class IndexingCommands : public testing::Test {
  protected:
    // The pipeline and the engine get embedders of the same size, 16, so that query vectors fit
    // the stored ones. Without the connection a finished run would not reach the engine, and the
    // waits on found() would time out.
    void SetUp() override {
        state().pipeline->embedder.set(std::make_shared<FakeTextEmbedder>(16));
        engine->reset_query_embedder(std::make_shared<FakeTextEmbedder>(16));
        search::connect_index_changed(*state().pipeline->index_changed, engine);
    }
    // Ends the worker while the harness, the folder and the engine it works with still exist.
    void TearDown() override { worker.reset(); }

    app::AppState& state() { return harness.state(); }
    // A failed command yields the text "failed" and not null, so that it cannot be mistaken for a
    // command that answers null.
    json::OrderedJson call(std::string_view command,
                           const json::Json& payload = json::Json::object()) {
        auto answer = harness.call(command, payload);
        EXPECT_TRUE(answer) << command << ": " << answer.error().message();
        return answer.value_or(json::OrderedJson("failed"));
    }
    // Not part of SetUp, because some tests must pause or seed the database before the worker can
    // take anything.
    void start_worker() { worker = harness.start_queue_worker(); }
    // A folder of small text files, each named after its text.
    std::string make_folder(const std::string& name, const std::vector<std::string>& texts) {
        const fs::path folder = root.path() / name;
        fs::create_directories(folder);
        for (const std::string& text : texts) {
            // Only the name gets underscores; the content keeps its spaces. "quarterly budget
            // plan" is written to quarterly_budget_plan.txt, which is the name found() returns.
            std::string file = text;
            std::ranges::replace(file, ' ', '_');
            write_file(folder / (file + ".txt"), text);
        }
        return folder.string();
    }
    // Keyword mode makes the result depend on the words in the files and not on the fake vectors.
    // A search error is reported and gives an empty list, so a check for "nothing found" still
    // fails the test.
    std::vector<std::string> found(std::string_view query) {
        search::SearchFilters filters;
        filters.mode = search::SearchMode::keyword;
        auto results = engine->search(query, std::move(filters), 10);
        EXPECT_TRUE(results) << results.error().message();
        std::vector<std::string> names;
        if (results)
            for (const auto& result : *results) names.push_back(result.filename);
        return names;
    }
    // A folder without a row counts as not indexed. The time alone is not enough: a run still
    // marked as in progress also gives false.
    bool indexed(const std::string& folder) {
        auto folders = state().db->list_folders();
        auto row = std::ranges::find(*folders, folder, &db::FolderRow::path);
        return row != folders->end() && row->fully_indexed_at && !row->indexing_in_progress;
    }
    // The worker has taken `folder` and holds its run (paused before a file).
    bool running(const std::string& folder) {
        // Asks for both the activity flag and an active queue entry of this very path, so that
        // another folder's run does not count. Wait for this only under a pause; otherwise a short
        // run could finish between two polls.
        auto queue = state().index_queue->current();
        return state().activity->indexing_active && !queue.empty() &&
               std::ranges::any_of(queue, [&](const auto& item) {
                   return item.path == folder && item.status == "active";
               });
    }
    // Whether the command's events came in this order; the worker's own events
    // (the stopped run's record, the queue after it) may come in between.
    bool events_in_order(const std::vector<std::string>& expected) {
        // Walks the events once and moves on at each expected name. For the expected A, B the
        // events A, X, B pass and B, A fail. Extra events are ignored, so this cannot show that
        // something was not sent.
        auto next = expected.begin();
        for (const RecordedEvent& event : harness.app->events()) {
            if (next != expected.end() && event.name == *next) ++next;
        }
        return next == expected.end();
    }

    // Members are built in this order and destroyed in reverse. The engine's initialiser reads the
    // harness's state, so the harness must come first; the worker stays last so that it goes
    // before what it uses.
    CommandHarness harness;
    TempDir root;
    std::shared_ptr<search::SearchEngine> engine = std::make_shared<search::SearchEngine>(
        state().db, state().pipeline->vector_store, state().pipeline->clip_vector_store);
    std::unique_ptr<index_queue::IndexQueueWorker> worker;
};

TEST_F(IndexingCommands, AnAddedFolderIsIndexedAndFound) {
    const std::string folder = make_folder("docs", {"quarterly budget plan", "summer holiday"});
    start_worker();
    EXPECT_EQ(call("add_folder", {{"path", folder}}), 1);

    // The queue must be empty as well as the row complete, so that the counts below are read after
    // the worker is done. The search is polled separately, since a finished row does not show that
    // the engine has refreshed.
    ASSERT_TRUE(eventually([&] { return indexed(folder) && state().index_queue->is_empty(); }));
    ASSERT_TRUE(eventually([&] { return !found("budget").empty(); }));
    EXPECT_THAT(found("budget"), testing::ElementsAre("quarterly_budget_plan.txt"));
    const json::OrderedJson stats = call("get_stats");
    EXPECT_EQ(stats["file_count"], 2);
    EXPECT_EQ(stats["folder_count"], 1);
    // Equal counts mean that no chunk was left without its vector.
    EXPECT_EQ(stats["vector_count"], stats["chunk_count"]);
    EXPECT_FALSE(stats["last_indexed"].is_null());
}

TEST_F(IndexingCommands, APausedRunResumesAndAStoppedOneDropsTheQueue) {
    // Pausing works with no worker and no run: it sends a single record and stays in force, so the
    // first run started later is held.
    call("pause_indexing");
    // Before any run reported, the stage comes on a record of zeros.
    ASSERT_EQ(harness.app->progress().size(), 1u);
    EXPECT_EQ(harness.app->progress()[0], (indexer::IndexingProgress{.stage = "paused"}));

    const std::string first = make_folder("first", {"alpha report"});
    const std::string second = make_folder("second", {"beta report"});
    const std::string third = make_folder("third", {"gamma report"});
    start_worker();
    call("add_folder", {{"path", first}});
    // Active but not indexed is the held state. Only resume_indexing lets the run complete.
    ASSERT_TRUE(eventually([&] { return running(first); }));
    EXPECT_FALSE(indexed(first));
    call("resume_indexing");
    ASSERT_TRUE(eventually([&] { return indexed(first); }));

    // Set between two runs, the pause holds the second folder while the third waits behind it. The
    // stop thus meets one active and one waiting entry.
    call("pause_indexing");
    call("add_folder", {{"path", second}});
    call("add_folder", {{"path", third}});
    ASSERT_TRUE(eventually([&] { return running(second); }));
    // Drops the records of the first run and the pause, so that the "stopped" record found below
    // can come only from the stop.
    harness.app->clear_events();
    call("stop_indexing");

    EXPECT_TRUE(
        events_in_order({"index-queue-state", "background-summary-state", "indexing-progress"}));
    EXPECT_TRUE(std::ranges::any_of(harness.app->progress(), [](const auto& record) {
        return record.stage == "stopped" && !record.current_file;
    }));
    // Polled because the worker removes the active entry in its own time. The rows are read after
    // that, when the stopped run can no longer change them.
    ASSERT_TRUE(eventually([&] { return state().index_queue->is_empty(); }));
    EXPECT_FALSE(indexed(third));  // the waiting folder was dropped
    const db::FolderRow row = folder_row(*state().db, second);
    EXPECT_FALSE(row.indexing_in_progress);  // not resumed at the next start
    EXPECT_FALSE(row.fully_indexed_at);
    EXPECT_TRUE(found("beta").empty());
    // The stop stays set after the run has ended, so the folder added next succeeds only if the
    // control is put back on the way to its run.
    EXPECT_EQ(state().pipeline->indexing_control->load(), indexer::IndexingControl::stop);

    // The next folder starts afresh despite the stop.
    call("add_folder", {{"path", third}});
    ASSERT_TRUE(eventually([&] { return indexed(third); }));
}

// Cancelling ends just the active run, whereas stop_indexing also empties the queue. The second
// folder is added before the cancel and must get indexed without another command.
TEST_F(IndexingCommands, CancellingTheActiveFolderLetsTheQueueGoOn) {
    const std::string first = make_folder("first", {"alpha report"});
    const std::string second = make_folder("second", {"beta report"});
    call("pause_indexing");
    start_worker();
    call("add_folder", {{"path", first}});
    call("add_folder", {{"path", second}});
    ASSERT_TRUE(eventually([&] { return running(first); }));

    call("cancel_active_indexing");
    // The worker starts the next folder afresh, the pause gone with the stop.
    ASSERT_TRUE(eventually([&] { return indexed(second); }));
    // The run was held before it read a file, so nothing of the first folder may be searchable.
    // Its row ends neither in progress nor indexed.
    EXPECT_TRUE(found("alpha").empty());
    const db::FolderRow cancelled = folder_row(*state().db, first);
    EXPECT_FALSE(cancelled.indexing_in_progress);
    EXPECT_FALSE(cancelled.fully_indexed_at);
}

// Builds an index in three states before the reset: a folder fully indexed, one held in its run
// and one waiting. The reset must clear them all, yet keep the settings and the saved views.
TEST_F(IndexingCommands, AResetDuringARunWipesTheIndexAndKeepsTheSettings) {
    const std::string done = make_folder("done", {"quarterly budget plan"});
    const std::string busy = make_folder("busy", {"holiday notes"});
    ASSERT_TRUE(state().db->set_setting("performance_profile", "max"));
    {
        // Seeds one row that must survive, the view, and one that must go, the search; without
        // them the checks below would prove nothing. The block gives up the connection before the
        // worker starts.
        auto connection = state().db->connection();
        ASSERT_TRUE((*connection)
                        ->execute("INSERT INTO saved_views (name, filters_json, created_at) VALUES "
                                  "('v', '{}', 'now')"));
        ASSERT_TRUE((*connection)
                        ->execute("INSERT INTO search_history (query, search_mode, created_at) "
                                  "VALUES ('q', 'hybrid', 'now')"));
    }
    start_worker();
    call("add_folder", {{"path", done}});
    // Proves that the text can be found before the reset, so that the empty result afterwards
    // means something.
    ASSERT_TRUE(eventually([&] { return indexed(done) && !found("budget").empty(); }));
    call("pause_indexing");
    call("add_folder", {{"path", busy}});
    call("add_folder", {{"path", root.path().string() + "/waiting"}});
    ASSERT_TRUE(eventually([&] { return running(busy); }));
    harness.app->clear_events();

    call("clear_all_data");

    EXPECT_TRUE(events_in_order(
        {"index-queue-state", "background-summary-state", "indexing-progress", "data-cleared"}));
    // Stricter than the order check above: nothing may follow data-cleared, not even an event from
    // the worker.
    EXPECT_EQ(harness.app->events().back().name, "data-cleared");
    // The last progress record is compared as a whole. It must be idle with zeros, replacing the
    // paused or stopped one sent before it.
    EXPECT_EQ(json::dump(harness.app->payloads("indexing-progress").back()),
              R"({"current_file":null,"estimated_remaining_secs":0,"files_processed":0,)"
              R"("files_total":0,"progress_percent":0.0,"stage":"idle"})");
    // Checked at once, without eventually(): when clear_all_data returns, the active run must
    // already be over, or it could write into the emptied index.
    EXPECT_TRUE(state().index_queue->is_empty());  // the stopped run was waited for
    EXPECT_EQ(call("get_stats")["file_count"], 0);
    EXPECT_TRUE(state().db->list_folders().value().empty());
    EXPECT_TRUE(state().db->list_search_history(10).value().empty());
    EXPECT_EQ(state().db->list_saved_views().value().size(), 1u);
    EXPECT_EQ(state().db->get_setting("performance_profile").value(), "max");
    EXPECT_TRUE(found("budget").empty());
    // Covers the image vectors as well as the text vectors, both in memory.
    for (const auto& store : {state().pipeline->vector_store, state().pipeline->clip_vector_store})
        EXPECT_EQ(store->read([](const auto& s) { return s.size(); }), 0u);
    EXPECT_FALSE(fs::exists(harness.vectors_path()));  // the next save writes it anew
    // Unlike stop_indexing, which leaves the control at stop, the reset returns it to run. The
    // pause set earlier is gone too.
    EXPECT_EQ(state().pipeline->indexing_control->load(), indexer::IndexingControl::run);
    // The idle record is sent as an event but not remembered as the last progress.
    EXPECT_FALSE(state().pipeline->last_progress->get());
    EXPECT_TRUE(harness.background_generation.is_cancelled());
    EXPECT_TRUE(harness.interactive_generation.is_cancelled());

    // Indexing runs again right away.
    call("add_folder", {{"path", done}});
    // Adds the same folder again: no leftover of its earlier row, vectors or search entries may
    // keep it from being indexed and found anew.
    ASSERT_TRUE(eventually([&] { return indexed(done) && !found("budget").empty(); }));
}

}  // namespace
}  // namespace app_lib::test
