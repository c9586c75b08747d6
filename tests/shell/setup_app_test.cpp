/*
 * Runs the real set-up over a temporary data folder, with fakes standing in for the windows,
 * hotkeys, tray and clock. Desktop points APPDATA at the folder, fills in the services, calls
 * setup_app and keeps the background work it returns. The tests then read what the fakes recorded
 * and the state the application now holds. Some tests run two Desktops one after the other over
 * the same folder, so the second finds the files and database of the first. The first must be gone
 * before the second starts, which is why it sits in a scope of its own.
 */
#include "shell/setup_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/boot_settings.h"
#include "index_queue/file_watcher.h"
#include "support/db_test_database.h"
#include "support/desktop_setup.h"
#include "support/eventually.h"
#include "support/fake_neighbours.h"
#include "support/fake_window_system.h"
#include "support/folder_rows.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace app_lib::shell {
namespace {

namespace fs = std::filesystem;

// Keeps each tooltip in the order it was set, so front() is the text shown first. The lock lets
// calls from several threads append without disturbing one another.
struct RecordingTray final : TrayIcon {
    void set_tooltip(const std::string& text) override {
        std::lock_guard lock(mutex);
        tooltips.push_back(text);
    }
    void set_image(const RgbaImage&) override {}
    std::mutex mutex;
    std::vector<std::string> tooltips;
};

// A whole set-up over a temporary data folder with the fake desktop; models
// never load, so the deferred start-up ends quickly.
struct Desktop {
    // env is the first member, so APPDATA already points at the temporary folder when the runtime
    // and the application are built.
    explicit Desktop(const fs::path& appdata) : env("APPDATA", appdata.string()) {
        clock.sleeps_left = 60;
        services.windows = &windows;
        services.hotkeys = &hotkeys;
        services.tray = tray;
        services.system_prefers_dark = [] { return true; };
        services.set_launch_at_startup = [this](bool enabled) -> Status {
            launch_at_startup.push_back(enabled);
            return {};
        };
        // The first-launch test finds this same value stored under performance_profile.
        services.recommend_profile = [] { return std::string("lite"); };
        services.index_key = [] { return Result<security::IndexKey>(test::test_key()); };
        platform::WorkerPoolOptions workers;
        workers.executable = QS_EXTRACTOR_WORKER;
        services.extraction = indexer::worker_process_extraction(workers);
        auto loaders = std::make_shared<app::ModelLoaders>();
        loaders->load_text_embedder = [](const std::optional<std::string>&, const fs::path&,
                                         bool) -> Result<semantic::embedder::Embedder> {
            return fail("no model here");
        };
        // The set-up gets this very pointer, and the first-launch test compares it with
        // state.model_loaders to see that the program's own loaders arrived there.
        services.startup = {.loaders = loaders, .start_summary_worker = [] {}};
        services.clock = &clock;
    }
    // The background work is stopped before the runtime it was set up with shuts down. work is
    // null when set_up was not called or failed, so it is checked first.
    ~Desktop() {
        if (work) work->stop();
        runtime.shutdown();
    }

    // On failure work stays null and the error is passed on. On success the work moves into the
    // fixture, whose destructor stops it.
    Status set_up() {
        auto started = setup_app(app, services);
        if (!started) return fail(started.error());
        work = std::move(*started);
        return {};
    }

    // The order of these members matters, as they are built downwards and destroyed upwards. The
    // application refers to the runtime, and its event callback to events and events_mutex, so all
    // three stand above it. services holds plain pointers to windows, hotkeys and clock, so it
    // comes after them. work is last and therefore goes first.
    test::ScopedEnv env;
    runtime::Runtime runtime{2};
    std::vector<std::string> events;
    std::mutex events_mutex;
    std::shared_ptr<ShellApp> app = std::make_shared<ShellApp>(
        runtime, [this](std::string_view event, const json::OrderedJson&) -> Status {
            std::lock_guard lock(events_mutex);
            events.emplace_back(event);
            return {};
        });
    test::FakeWindowSystem windows;
    test::FakeHotkeys hotkeys;
    std::shared_ptr<RecordingTray> tray = std::make_shared<RecordingTray>();
    // One entry for each call of set_launch_at_startup. The first-launch test waits for exactly
    // one entry, false, so a second call seen there would not match.
    std::vector<bool> launch_at_startup;
    test::FakeClock clock;
    ShellServices services;
    std::unique_ptr<BackgroundWork> work;
};

bool contains(const std::vector<std::string>& lines, std::string_view line) {
    return std::ranges::find(lines, line) != lines.end();
}

TEST(SetupApp, FirstLaunchShowsTheMainWindowAndBuildsTheWholeState) {
    test::TempDir appdata;
    Desktop desktop(appdata.path());
    ASSERT_TRUE(desktop.set_up());

    const auto requests = desktop.windows.requests();
    // The main window comes up; the overlay stays hidden until asked for.
    EXPECT_FALSE(contains(requests, "show search"));
    EXPECT_TRUE(contains(requests, "show main"));
    EXPECT_TRUE(contains(requests, "focus main"));
    EXPECT_FALSE(contains(requests, "hide main"));
    ASSERT_FALSE(desktop.tray->tooltips.empty());
    EXPECT_EQ(desktop.tray->tooltips.front(), "Quillstone — Ready");

    ASSERT_TRUE(desktop.app->is_managed());
    app::AppState& state = desktop.app->state();
    // The data folder is the application's identifier below APPDATA. The test of the unreadable
    // vector file builds the same path to plant its files.
    EXPECT_EQ(state.app_data_dir, appdata.path() / "com.quillstone.app");
    // The star unwraps the Result. What is left is an optional, which would be empty if the
    // setting had not been stored.
    EXPECT_EQ(*state.db->get_setting("has_launched_before"), std::optional<std::string>("1"));
    EXPECT_EQ(*state.db->get_setting("performance_profile"), std::optional<std::string>("lite"));
    // Nothing was stored in this fresh folder, so these are the default shortcuts: Ctrl+K here and
    // Ctrl+Shift+P for the mode toggle.
    EXPECT_EQ(*state.registered_hotkeys->lock(),
              (std::vector<app::Shortcut>{{app::kModCtrl, 'k'}}));
    EXPECT_EQ(*state.mode_toggle_hotkey->lock(),
              (app::Shortcut{app::kModCtrl | app::kModShift, 'p'}));
    // The model commands reload through the program's loaders, not the defaults.
    EXPECT_EQ(state.model_loaders, desktop.services.startup.loaders);
    // The pipeline holds the program's extraction, a lock table, the vector
    // claims and both stores, each of its model's size.
    const indexer::IndexingPipeline& pipeline = *state.pipeline;
    EXPECT_EQ(pipeline.extraction, desktop.services.extraction);
    EXPECT_TRUE(pipeline.path_locks);
    EXPECT_TRUE(pipeline.vector_claims);
    EXPECT_EQ(pipeline.vector_store->read([](const auto& store) { return store.dimension(); }),
              384u);
    EXPECT_EQ(pipeline.clip_vector_store->read([](const auto& store) { return store.dimension(); }),
              512u);
    // The background work runs: launch at sign-in follows the (unset) setting.
    EXPECT_TRUE(
        test::eventually([&] { return desktop.launch_at_startup == std::vector<bool>{false}; }));
}

TEST(SetupApp, LaterLaunchStartsInTheTray) {
    test::TempDir appdata;
    {
        // The scope ends the first launch completely, background work and runtime included, before
        // the second opens the same folder.
        Desktop first(appdata.path());
        ASSERT_TRUE(first.set_up());
    }
    Desktop later(appdata.path());
    ASSERT_TRUE(later.set_up());
    const auto requests = later.windows.requests();
    EXPECT_TRUE(contains(requests, "hide main"));
    EXPECT_FALSE(contains(requests, "show main"));
}

// What the set-up built goes with the application: a watcher kept alive
// past it would run on into the program's exit, beside its static objects.
TEST(SetupApp, TheWatcherEndsWithTheApplication) {
    test::TempDir appdata;
    // A weak pointer does not keep the watcher alive, so it can tell afterwards whether some other
    // owner still does.
    std::weak_ptr<PoisonLock<std::unique_ptr<index_queue::FileWatcher>>> watcher;
    {
        // This is the Desktop of the support headers, not the one defined above.
        test::Desktop desktop(appdata.path());
        ASSERT_TRUE(desktop.set_up());
        app::AppState& state = desktop.state();
        // The watcher appears some time after the set-up returns. Without this wait the test could
        // pass although no watcher had ever been made.
        ASSERT_TRUE(test::eventually([&] { return *state.watcher->lock() != nullptr; }));
        watcher = state.watcher;
    }
    EXPECT_TRUE(watcher.expired());
}

TEST(SetupApp, UnreadableVectorFileIsSetAsideAndIndexedFoldersQueuedAgain) {
    test::TempDir appdata;
    const fs::path data = appdata.path() / "com.quillstone.app";
    test::TempDir folder;
    {
        // This launch creates the data folder and the database, and the row added below makes the
        // folder one that the next launch has to index again.
        Desktop first(appdata.path());
        ASSERT_TRUE(first.set_up());
        test::add_folder_row(*first.app->state().db, folder.path().string());
    }
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // second set-up reads them.
    std::ofstream(data / "clip_vectors.bin", std::ios::binary) << "not a vector file";
    // A save that a crash stopped halfway.
    std::ofstream(data / "vectors.bin.tmp-Xy12Ab", std::ios::binary) << "sealed vectors";
    // Dated five minutes back, the file looks like a leftover and not like a save still being
    // written.
    fs::last_write_time(data / "vectors.bin.tmp-Xy12Ab",
                        fs::file_time_type::clock::now() - std::chrono::minutes(5));

    Desktop later(appdata.path());
    ASSERT_TRUE(later.set_up());
    app::AppState& state = later.app->state();
    // Size 0 with dimension 512 means that an empty store of the right shape took the place of the
    // unreadable one.
    EXPECT_EQ(
        state.pipeline->clip_vector_store->read([](const auto& store) { return store.size(); }),
        0u);
    EXPECT_EQ(state.pipeline->clip_vector_store->read(
                  [](const auto& store) { return store.dimension(); }),
              512u);
    EXPECT_FALSE(fs::exists(data / "clip_vectors.bin"));
    EXPECT_FALSE(fs::exists(data / "vectors.bin.tmp-Xy12Ab"));
    // The set-aside file gets a suffix the test cannot know beforehand, so the folder is searched
    // by prefix.
    bool set_aside = false;
    for (const auto& entry : fs::directory_iterator(data)) {
        set_aside |= entry.path().filename().string().starts_with("clip_vectors.bin.unreadable-");
    }
    EXPECT_TRUE(set_aside);
    // The vectors are lost with the file, so the folder has to be queued to get them back. Other
    // entries in the queue are allowed.
    const auto queued = state.index_queue->current();
    EXPECT_TRUE(std::ranges::any_of(
        queued, [&](const auto& item) { return item.path == folder.path().string(); }));
}

}  // namespace
}  // namespace app_lib::shell
