// Changing the app mode: the effects of each switch on generations, indexing,
// the watcher, the models and searches, and the ordered, persisted change.
#include <gtest/gtest.h>

#include "app/mode_switch.h"
#include "index_queue/file_watcher.h"
#include "llm/llm_state.h"
#include "support/folder_rows.h"
#include "support/recording_app.h"
#include "support/test_llm.h"
#include "support/zip_fixture.h"

namespace app_lib::app {
namespace {

// Runs mode switches against an app that the fixture has made busy: folders queued, a watcher
// running, a captioner and a language model loaded, a search and two generations under way. Most
// tests call `switch_app_mode` with both modes given and then look at flags, queue, models and
// events. The last two go through `set_app_mode` and `cycle_app_mode`, which change the mode cell
// at once and leave the rest to tasks, so `runtime.shutdown()` has to come before the stored mode
// and the effects are checked.
struct CountingCaptioner final : semantic::ImageCaptioner {
    Result<std::string> caption_image(const std::filesystem::path&) override { return "x"; }
    void unload() override { ++unloads; }
    int unloads = 0;
};

class ModeSwitchTest : public ::testing::Test {
  protected:
    ModeSwitchTest() {
        // `/d` gets a folder row but is never queued, so it must stay out of
        // `folders_in_progress()` when a stop marks the queued folders.
        for (const char* path : {"/a", "/b", "/c", "/d"}) {
            test::exec_sql(
                *state().db,
                fmt::format("INSERT INTO folders (path, created_at) VALUES ('{}', 'x')", path));
        }
        for (const char* path : {"/a", "/b", "/c"})
            state().index_queue->enqueue_folder(app(), path);
        // Picking index 0 makes `/a` the active entry and leaves `/b` and `/c` pending.
        state().index_queue->take(app(), [](const auto&) { return std::optional<std::size_t>(0); });
        auto watcher = test_app.start_watcher().value();
        // Copied before the watcher is moved into the state, since the local pointer cannot be
        // used after that.
        watcher_paused = watcher->paused;
        *state().watcher->lock() = std::move(watcher);
        state().pipeline->captioner.set(captioner);
        *state().search_cancel->lock() = search_flag;
        // A run caught in the middle of extraction, which a switch away from active has to report
        // as "stopped".
        state().pipeline->last_progress->store({.stage = "extracting", .files_found = 3});
        // Built only now, although declared first: the optional lets the hub start after
        // `test_app` and still be destroyed after it.
        llm_hub.emplace();
        state().llm = llm_hub->state();
        // EXPECT and not ASSERT, because a fatal assertion returns from the function and
        // GoogleTest does not allow that in a constructor.
        EXPECT_TRUE(llm::load_llm_by_id(state().llm, "qwen2.5-0.5b"));
        answer_flag = llm::begin_interactive_generation(state().llm);
        summary_flag = llm::begin_background_generation(state().llm);
        // Drops what the set-up emitted, as the tests compare whole event lists.
        app().clear_events();
    }

    AppState& state() { return test_app.state(); }
    test::RecordingAppHandle& app() { return *test_app.app; }

    // Reads the marks in the database, not the queue, so tests can check the two separately.
    std::vector<std::string> folders_in_progress() {
        std::vector<std::string> paths;
        const auto folders = state().db->list_folders().value();
        for (const auto& folder : folders) {
            if (folder.indexing_in_progress) paths.push_back(folder.path);
        }
        return paths;
    }

    // Declared first: the served model outlives the state that loads it.
    std::optional<test::TestLlmHub> llm_hub;
    test::TestApp test_app;
    runtime::CancelFlag answer_flag, summary_flag;
    std::shared_ptr<std::atomic<bool>> watcher_paused;
    std::shared_ptr<CountingCaptioner> captioner = std::make_shared<CountingCaptioner>();
    runtime::CancelFlag search_flag;
};

TEST_F(ModeSwitchTest, LeavingActiveStopsWorkAndFreesTheModels) {
    switch_app_mode(app(), tasks::AppMode::active, tasks::AppMode::performance);

    EXPECT_TRUE(summary_flag.is_cancelled());
    EXPECT_TRUE(answer_flag.is_cancelled());
    EXPECT_TRUE(state().pipeline->indexing_control->requeue_asked());
    // The run is told to stop and, by the line above, to be queued again, so its folder is not
    // lost.
    EXPECT_EQ(state().pipeline->indexing_control->load(), indexer::IndexingControl::stop);
    ASSERT_EQ(app().progress().size(), 1u);
    EXPECT_EQ(app().progress()[0].stage, "stopped");
    EXPECT_EQ(folders_in_progress(), (std::vector<std::string>{"/a", "/b", "/c"}));
    EXPECT_EQ(test_app.queued_paths(), (std::vector<std::string>{"/a", "/b", "/c"}));  // they stay
    EXPECT_TRUE(*watcher_paused);
    EXPECT_FALSE(llm::is_llm_loaded(state().llm));
    EXPECT_EQ(captioner->unloads, 1);
    EXPECT_FALSE(search_flag.is_cancelled());  // a search goes on in `performance`
    EXPECT_EQ(app().payloads("app-mode"), std::vector<json::OrderedJson>{"performance"});
}

// Starts from `performance`, a mode that lets a search go on, so the cancelling belongs to
// `gaming` alone.
TEST_F(ModeSwitchTest, GamingAlsoCancelsTheSearch) {
    switch_app_mode(app(), tasks::AppMode::performance, tasks::AppMode::gaming);
    EXPECT_TRUE(search_flag.is_cancelled());
    EXPECT_TRUE(*watcher_paused);
    EXPECT_EQ(app().payloads("app-mode"), std::vector<json::OrderedJson>{"gaming"});
}

TEST_F(ModeSwitchTest, AFolderRunInProgressKeepsNoCaptionerLoaded) {
    // The run reads the pipeline's captioner, which stays installed unloaded.
    state().activity->indexing_active = true;
    switch_app_mode(app(), tasks::AppMode::active, tasks::AppMode::gaming);
    EXPECT_EQ(captioner->unloads, 1);
    EXPECT_EQ(state().pipeline->captioner.get(), captioner);
}

TEST_F(ModeSwitchTest, ReturningToActiveResumesWork) {
    // An empty queue, so that the sweep does not give way, and one folder to sweep.
    state().index_queue->clear_pending(app());
    // `clear_pending` leaves the entry taken in the constructor, so `/a` has to be finished
    // separately.
    state().index_queue->finish_active_entry(app(), "/a");
    test::TempDir swept;
    test::write_file(swept.path() / "note.txt", "written while paused");
    test::add_folder_row(*state().db, swept.path().string());
    // The zero wait below uses up a signal left by the set-up; the same wait after the switch then
    // succeeds only if the switch itself woke the worker.
    runtime::Notify& wake = state().index_queue->wake_signal();
    (void)wake.wait_for(std::chrono::milliseconds(0));  // the wake-ups of the set-up
    *watcher_paused = true;

    switch_app_mode(app(), tasks::AppMode::gaming, tasks::AppMode::active);
    EXPECT_TRUE(wake.wait_for(std::chrono::milliseconds(0)));
    EXPECT_FALSE(*watcher_paused);
    test_app.runtime.shutdown();  // the sweep runs as a task of its own
    // The note was never queued, so its row can only come from the sweep; shutdown has to let that
    // task end first.
    EXPECT_TRUE(state().db->get_file_by_path((swept.path() / "note.txt").string()).value());
    EXPECT_FALSE(summary_flag.is_cancelled());
    EXPECT_EQ(app().payloads("app-mode"), std::vector<json::OrderedJson>{"active"});
}

// Equal modes return before any effect, the "app-mode" event included.
TEST_F(ModeSwitchTest, TheSameModeDoesNothing) {
    switch_app_mode(app(), tasks::AppMode::gaming, tasks::AppMode::gaming);
    EXPECT_TRUE(app().events().empty());
    EXPECT_FALSE(summary_flag.is_cancelled());
}

TEST_F(ModeSwitchTest, SetAppModeStoresBroadcastsAndAppliesInOrder) {
    // The error quotes the text untrimmed, hence two spaces after the colon, and the mode cell
    // keeps its value.
    auto unknown = set_app_mode(app(), " idle ");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "unknown mode:  idle ");
    EXPECT_EQ(state().app_mode->load(), tasks::AppMode::active);

    // Accepted texts are trimmed and matched in any letter case, and "game" is another word for
    // gaming.
    EXPECT_EQ(set_app_mode(app(), " GAME ").value(), tasks::AppMode::gaming);
    EXPECT_EQ(state().app_mode->load(), tasks::AppMode::gaming);  // gates see it at once
    // The cycle goes on from the cell's value: gaming to active, then active to performance.
    EXPECT_EQ(cycle_app_mode(app()), tasks::AppMode::active);
    EXPECT_EQ(cycle_app_mode(app()), tasks::AppMode::performance);
    test_app.runtime.shutdown();

    // However the tasks interleaved, the stored mode and the effects end as the cell says.
    EXPECT_EQ(state().db->get_setting("app_mode").value(), "performance");
    EXPECT_EQ(state().mode_changes->applied, tasks::AppMode::performance);
    EXPECT_TRUE(*watcher_paused);
    const auto modes = app().payloads("app-mode");
    // Three commands give at least three events. The exact number is left open because a switch
    // that runs in a task announces its mode again.
    ASSERT_GE(modes.size(), 3u);
    EXPECT_EQ(modes[0], "gaming");  // each command announces its mode at once
    EXPECT_EQ(modes.back(), "performance");
}

TEST_F(ModeSwitchTest, SettingTheCurrentModePersistsItAgainAndSwitchesNothing) {
    EXPECT_EQ(set_app_mode(app(), "active").value(), tasks::AppMode::active);
    test_app.runtime.shutdown();
    EXPECT_EQ(state().db->get_setting("app_mode").value(), "active");
    // The single event is the command's own announcement; a switch would have added a second and
    // unloaded the model.
    EXPECT_EQ(app().payloads("app-mode"), std::vector<json::OrderedJson>{"active"});
    EXPECT_TRUE(llm::is_llm_loaded(state().llm));
}

}  // namespace
}  // namespace app_lib::app
