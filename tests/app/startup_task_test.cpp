// The deferred start-up task with fake loaders on a fake clock: what it loads
// and installs, where it stops, and what still starts without a text embedder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "app/startup_task.h"
#include "index_queue/file_watcher.h"
#include "semantic/embedder/embedder.h"
#include "semantic/whisper_transcriber/whisper_transcriber.h"
#include "support/audio_fixtures.h"
#include "support/eventually.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"
#include "support/test_model.h"
#include "support/tiny_embedder.h"

namespace app_lib::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

using test::tiny_embedder;

// Answers every path with 512 zeros and reads nothing from disk, so the tests can see that an
// image embedder was installed without needing a model or a picture.
struct NoImages final : semantic::ImageEmbedder {
    Result<std::vector<float>> embed_image(const std::filesystem::path&) override {
        return std::vector<float>(512);
    }
};

struct NoCaptions final : semantic::ImageCaptioner {
    Result<std::string> caption_image(const std::filesystem::path&) override { return "x"; }
};

// Each test sets the database, the mode or the loaders first, then runs the start-up task against
// a fake app and reads back what was sent, slept and installed. The loaders capture `this` and
// write to plain counters, so a run on another thread must be joined before the counters are read.
class StartupTaskTest : public ::testing::Test {
  protected:
    StartupTaskTest() {
        auto loaders = std::make_shared<ModelLoaders>();
        loaders->load_text_embedder =
            [this](const std::optional<std::string>& custom, const std::filesystem::path&,
                   bool force_cpu) -> Result<semantic::embedder::Embedder> {
            // Counted and recorded before the failure check, so an attempt that fails still shows
            // up with its arguments.
            ++text_attempts;
            text_custom = custom;
            text_force_cpu = force_cpu;
            // Looked at on each call rather than when the loader is made, so a test can set the
            // flag after the constructor has run.
            if (text_fails) return fail("offline");
            // The custom path is only recorded, and the tiny model is loaded whatever it says.
            // That is why a test can store "/my/model", which need not exist.
            return semantic::embedder::load_custom_embedder(test::tiny_embedder_folder().string(),
                                                            true);
        };
        loaders->load_image_embedder = [](const std::filesystem::path&, bool) {
            return Result<std::shared_ptr<semantic::ImageEmbedder>>(std::make_shared<NoImages>());
        };
        loaders->load_captioner = [this](const std::filesystem::path&, bool) {
            ++captioner_loads;
            return Result<std::shared_ptr<semantic::ImageCaptioner>>(
                std::make_shared<NoCaptions>());
        };
        services.loaders = loaders;
        services.start_summary_worker = [this] { ++workers_started; };
    }

    // Runs on the calling thread with a cancel flag that nobody keeps, so this start can't be
    // stopped early. A test that needs to cancel calls run_startup_tasks itself.
    void run(StartupOptions options = {}) {
        run_startup_tasks(test_app.app, services, options, clock, runtime::CancelFlag());
    }

    std::vector<json::OrderedJson> model_status() { return test_app.app->payloads("model-status"); }
    // The watcher in the state's slot; fails the test when there is none.
    index_queue::FileWatcher& watcher() {
        auto slot = test_app.state().watcher->lock();
        EXPECT_TRUE(*slot);
        // ASSERT_TRUE can't be used in a function that returns a reference. The throw ends the
        // test here, before the empty slot would be dereferenced.
        if (!*slot) throw std::runtime_error("no file watcher");
        return **slot;
    }

    // Takes its dimension from the tiny embedder, the model the fake text loader returns, so its
    // vectors fit the app's store.
    test::TestApp test_app{test::kTinyEmbedderDimension};
    test::FakeClock clock;
    StartupServices services;
    int text_attempts = 0;
    bool text_fails = false;
    std::optional<std::string> text_custom;
    bool text_force_cpu = false;
    int captioner_loads = 0;
    int workers_started = 0;
};

TEST_F(StartupTaskTest, LoadsInstallsAttachesAndStartsTheWorker) {
    const auto watched = test_app.data_dir.path() / "watched";
    std::filesystem::create_directories(watched);
    // One folder that exists and is indexed, one that is indexed but missing from disk, and one
    // that exists but was never indexed. Only the first meets both conditions for being watched.
    for (const auto& [path, indexed] : {std::pair{watched.string(), true},
                                        {(test_app.data_dir.path() / "gone").string(), true},
                                        {(test_app.data_dir.path()).string(), false}}) {
        // The date brings its own quotes because the placeholder has none. NULL must reach SQL
        // bare, or it would be stored as text.
        test::exec_sql(*test_app.state().db,
                       fmt::format("INSERT INTO folders (path, fully_indexed_at, created_at) "
                                   "VALUES ('{}', {}, 'x')",
                                   path, indexed ? "'2026-01-01T00:00:00Z'" : "NULL"));
    }
    // Both settings have to be in the database before run(), which turns them into the loader's
    // arguments: "false" here arrives as force_cpu being true.
    ASSERT_TRUE(test_app.state().db->set_setting("gpu_enabled", "false"));
    ASSERT_TRUE(test_app.state().db->set_setting("custom_model_path", "/my/model"));
    auto& db = *test_app.state().db;
    // The chunk goes straight into the database without a vector, so a vector found later can only
    // come from the start-up task.
    const auto file = db.store_file_with_chunks(test::make_file("/x/a.txt"),
                                                std::vector{test::make_chunk(0, "hello")});
    ASSERT_TRUE(file);

    run();

    EXPECT_EQ(clock.sleeps(), std::vector<milliseconds>{seconds(2)});
    EXPECT_EQ(model_status(), (std::vector<json::OrderedJson>{"downloading", "ready"}));
    EXPECT_EQ(test_app.app->payloads("clip-status"), std::vector<json::OrderedJson>{"ready"});
    EXPECT_EQ(test_app.app->payloads("captioner-status"), std::vector<json::OrderedJson>{"ready"});
    EXPECT_EQ(text_custom, "/my/model");
    EXPECT_TRUE(text_force_cpu);
    // The index was made by the default model: its chunks get vectors of the
    // new one, without indexing any folder again.
    EXPECT_EQ(db.get_setting("embedding_model").value(), "/my/model");
    // The vectors may arrive after run() has returned, so the store is polled. One stored chunk
    // makes the expected size 1.
    EXPECT_TRUE(test::eventually([&] {
        return test_app.state().pipeline->vector_store->read(
                   [](const auto& store) { return store.size(); }) == 1;
    }));
    EXPECT_TRUE(test_app.queued_paths().empty());
    EXPECT_TRUE(test_app.search_engine->has_query_embedder());
    EXPECT_TRUE(test_app.state().embedder->lock()->has_value());
    EXPECT_TRUE(test_app.state().pipeline->clip_embedder.get());
    EXPECT_TRUE(test_app.state().pipeline->captioner.get());
    EXPECT_EQ(watcher().watched_count(),
              1u);  // the folder gone from disk and the unindexed one are not
    EXPECT_FALSE(*watcher().paused);
    // The keyword index is warmed by a task of its own, beside the models.
    EXPECT_TRUE(test::eventually([&] {
        // The statistics are empty until there is an index to describe, so they are tested before
        // they are read.
        const auto keyword_index = test_app.search_engine->keyword_index_stats();
        return keyword_index && keyword_index->documents == 1u;
    }));
    EXPECT_EQ(workers_started, 1);
    EXPECT_TRUE(test_app.state().summary_state->lock()->enabled);
}

TEST_F(StartupTaskTest, WithoutATextEmbedderNothingElseWaits) {
    text_fails = true;
    run();
    // One first attempt and three retries.
    EXPECT_EQ(text_attempts, 4);
    // "downloading" is sent again for each attempt, but "failed" only once, after the last.
    EXPECT_EQ(model_status(),
              (std::vector<json::OrderedJson>{"downloading", "downloading", "downloading",
                                              "downloading", "failed"}));
    // The first two seconds are the delay before any loading. The other three are the pauses
    // between four attempts, doubling from 2 to 4 to 8 seconds, and no pause follows the last
    // failure.
    EXPECT_EQ(clock.sleeps(),
              (std::vector<milliseconds>{seconds(2), seconds(2), seconds(4), seconds(8)}));
    // The watcher, the summary worker and keyword search start all the same,
    // and the model list learns why the embedder is missing.
    EXPECT_TRUE(*test_app.state().watcher->lock());
    EXPECT_FALSE(test_app.state().embedder->lock()->has_value());
    EXPECT_EQ(workers_started, 1);
    const auto loads = test_app.state().model_loads->text_embedder.record.snapshot();
    EXPECT_FALSE(loads.loading);
    EXPECT_EQ(loads.failure, "offline");
}

// The hold ends when the mode leaves `gaming`, not at a look on the clock:
// the only sleep is the one before loading.
TEST_F(StartupTaskTest, HoldsBackWhileGamingAndStartsAtOnceWhenTheModeLeavesIt) {
    // Set before the thread starts, so the task can't get past the gate in the mode the app began
    // with.
    test_app.state().app_mode->store(tasks::AppMode::gaming);
    std::jthread start([this] { run(); });
    // This may land before or after the task has begun to wait. The expectations below hold in
    // either order, so the test needs no synchronisation here.
    test_app.state().app_mode->store(tasks::AppMode::performance);
    start.join();
    EXPECT_EQ(clock.sleeps(), std::vector<milliseconds>{seconds(2)});
    EXPECT_EQ(captioner_loads, 0);  // not outside `active`, and the model list learns why
    EXPECT_EQ(test_app.state().model_loads->captioner.record.snapshot().skipped,
              "Not loaded: the app started in Performance mode");
    EXPECT_TRUE(test_app.app->payloads("captioner-status").empty());
    // Outside `active` the watcher is still created and installed, but paused. The first test sees
    // it unpaused.
    EXPECT_TRUE(*watcher().paused);
    EXPECT_EQ(model_status(), (std::vector<json::OrderedJson>{"downloading", "ready"}));
}

TEST_F(StartupTaskTest, AStopWhileGamingEndsTheStartBeforeAnythingLoads) {
    test_app.state().app_mode->store(tasks::AppMode::gaming);
    // Declared before the thread that captures it by reference, so it is still alive when the
    // thread is joined, even if the test leaves early.
    const runtime::CancelFlag stop;
    std::jthread start([&] { run_startup_tasks(test_app.app, services, {}, clock, stop); });
    stop.cancel();
    start.join();
    // Not even the two-second delay took place, so the wait for the mode comes before it.
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_EQ(text_attempts, 0);
    EXPECT_FALSE(*test_app.state().watcher->lock());
    EXPECT_TRUE(model_status().empty());
}

TEST_F(StartupTaskTest, TheLiteProfileSkipsTheCaptionerAndSummaries) {
    ASSERT_TRUE(test_app.state().db->set_setting("performance_profile", "lite"));
    // Summaries are switched on in the settings to show that the lite profile overrules them.
    ASSERT_TRUE(test_app.state().db->set_setting("feature_summaries_enabled", "true"));
    run({.boot_profile = "lite"});
    EXPECT_EQ(captioner_loads, 0);
    EXPECT_FALSE(test_app.state().summary_state->lock()->enabled);
    // The worker is started even with summaries disabled; the `enabled` flag is what differs.
    EXPECT_EQ(workers_started, 1);
    // The comparison is case-sensitive. The counter carries over from the run above, so the 1
    // below belongs to this run alone.
    run({.boot_profile = "Lite"});  // not the lite profile
    EXPECT_EQ(captioner_loads, 1);
}

// A build whose loaders provide a speech model gets it installed at start-up,
// and the next folder run gives an audio file its transcript.
TEST_F(StartupTaskTest, ASpeechModelItLoadsTranscribesTheAudioOfTheNextFolderRun) {
    namespace whisper = semantic::whisper_transcriber;
    // Works on a copy, which keeps the other fake loaders and adds only the speech model.
    auto loaders = std::make_shared<ModelLoaders>(*services.loaders);
    loaders->load_transcriber =
        [](const std::filesystem::path&,
           bool force_cpu) -> Result<std::shared_ptr<semantic::SpeechTranscriber>> {
        auto loaded = whisper::load_whisper_transcriber(
            std::filesystem::path(QS_FIXTURES_DIR) / "ml" / "whisper_tiny", force_cpu);
        if (!loaded) return fail(loaded.error());
        return whisper::loaded_speech_transcriber(whisper::make_whisper_handle(std::move(*loaded)));
    };
    services.loaders = loaders;
    // A tone on which the tiny model's greedy decoding writes words.
    std::vector<float> tone(40000);
    for (std::size_t n = 0; n < tone.size(); ++n) {
        // At 16000 samples a second, n = 16000 gives t = 2π, so sin(440 t) has then gone through
        // 440 periods: a 440 Hz tone. The 40000 samples last 2.5 seconds, and the two amplitudes
        // add up to at most 0.4, well inside the range of ±1.
        const double t = 2 * std::numbers::pi * static_cast<double>(n) / 16000;
        tone[n] = static_cast<float>(0.3 * std::sin(440 * t) + 0.1 * std::sin(1250 * t));
    }
    test::TempDir folder;
    test::write_float_wav(folder.path() / "voice.wav", tone, 1, 16000);

    // Has to come before the folder run, which can only transcribe with a model already installed
    // in the pipeline.
    run();
    ASSERT_TRUE(test_app.state().pipeline->transcriber.get());
    ASSERT_TRUE(test_app.index_folder(folder.path()));

    db::Database& db = *test_app.state().db;
    const auto file = db.get_file_by_path((folder.path() / "voice.wav").string());
    // The outer check says that the query worked, the inner one that a row for the path exists.
    ASSERT_TRUE(file && *file);
    EXPECT_THAT((*file)->metadata_json.value_or(""), testing::HasSubstr("\"has_transcript\":true"));
    const auto chunks = db.get_chunks_for_file((*file)->id);
    ASSERT_TRUE(chunks && !chunks->empty());
    // Only the marker is checked, not the words after it, since those depend on what the tiny
    // model makes of a tone.
    EXPECT_THAT(chunks->front().text, testing::HasSubstr(" Transcript: "));
}

}  // namespace
}  // namespace app_lib::app
