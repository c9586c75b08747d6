// The program as a user meets it, through its own set-up step and the command
// dispatcher on the runtime users have: cheap commands answer while slow
// operations are in flight, and the chunks stored before the text embedder was
// loaded end with their vectors.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app/boot_settings.h"
#include "semantic/embedder/embedder.h"
#include "support/desktop_setup.h"
#include "support/eventually.h"
#include "support/folder_rows.h"
#include "support/temp_dir.h"
#include "support/test_llm.h"
#include "support/tiny_embedder.h"
#include "support/zip_fixture.h"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every text file of a folder that indexes into one chunk.
void write_notes(const fs::path& folder, int count) {
    for (int i = 0; i < count; ++i) {
        test::write_file(folder / fmt::format("note_{:03}.txt", i),
                         fmt::format("meeting note {} about the garden budget", i));
    }
}

Result<semantic::embedder::Embedder> store_sized_embedder() {
    return semantic::embedder::load_custom_embedder(
        test::tiny_embedder_folder(test::kStoreEmbedderDimension).string(), true);
}

// Holds the text embedder's load (a download still under way) until opened.
class LoadGate {
  public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    std::function<Result<semantic::embedder::Embedder>()> loader() {
        return [this] {
            std::unique_lock lock(mutex_);
            opened_.wait(lock, [&] { return open_; });
            return store_sized_embedder();
        };
    }

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Opens the gate when the test ends, also when it fails early, so that the
// program's loader and with it the program can end.
struct OpenAtExit {
    LoadGate& gate;
    ~OpenAtExit() { gate.open(); }
};

bool answered(std::future<app::CommandResult>& answer, std::chrono::milliseconds within) {
    return answer.wait_for(within) == std::future_status::ready;
}

std::size_t chunk_count(db::Database& db) {
    auto chunks = db.list_all_chunks();
    return chunks ? chunks->size() : 0;
}

std::size_t vector_count(app::AppState& state) {
    return state.pipeline->vector_store->read([](const auto& store) { return store.size(); });
}

bool fully_indexed(db::Database& db, const std::string& path) {
    auto folders = db.list_folders();
    return folders && std::ranges::any_of(*folders, [&](const db::FolderRow& row) {
               return row.path == path && row.fully_indexed_at && !row.indexing_in_progress;
           });
}

TEST(ResponsiveCore, CheapCommandsAnswerWhileModelLoadsHangAndAFolderRunIsPaused) {
    test::TestLlmHub hub;  // the download client now asks this loopback hub
    // The GGUF entries serve the same bytes under one content address, whose
    // faults are those of the entry served last: the 7B one.
    hub.server().inject("bartowski/Qwen2.5-7B-Instruct-GGUF", "main",
                        "Qwen2.5-7B-Instruct-Q4_K_M.gguf", {.hold_after = 64});
    test::TempDir appdata, folder;
    write_notes(folder.path(), 40);
    test::Desktop desktop(appdata.path(),
                          {.first_profile = "balanced", .text_embedder = store_sized_embedder});
    ASSERT_TRUE(desktop.set_up());
    ASSERT_TRUE(desktop.wait_for([](const test::RecordedEvent& event) {
        return event.name == "model-status" && event.payload == "ready";
    }));

    // A folder run that pauses at its first file and stays paused.
    ASSERT_TRUE(desktop.call("pause_indexing").get());
    ASSERT_TRUE(desktop.call("add_folder", {{"path", folder.path().string()}}).get());
    ASSERT_TRUE(desktop.wait_for([](const test::RecordedEvent& event) {
        return event.name == "indexing-progress" && event.payload.value("stage", "") == "paused" &&
               event.payload.value("files_found", 0) == 40;
    }));
    // Six loads of the language model whose download never goes on.
    std::vector<std::future<app::CommandResult>> loads;
    for (int i = 0; i < 6; ++i) loads.push_back(desktop.call("ensure_llm_loaded"));
    ASSERT_TRUE(hub.server().wait_until_held());
    std::vector<std::future<app::CommandResult>> settings;
    for (int i = 0; i < 8; ++i) settings.push_back(desktop.call("get_settings"));

    const json::Json keyword_search = {
        {"query", "garden budget"}, {"topK", 5u}, {"filters", {{"mode", "keyword"}}}};
    const std::pair<std::string_view, json::Json> cheap[] = {
        {"get_app_mode", json::Json::object()},
        {"get_index_queue", json::Json::object()},
        {"get_settings", json::Json::object()},
        {"search", keyword_search},
    };
    for (int round = 0; round < 4; ++round) {
        for (const auto& [command, payload] : cheap) {
            auto answer = desktop.call(command, payload);
            ASSERT_TRUE(answered(answer, 30s)) << command;
            EXPECT_TRUE(answer.get()) << command;
        }
    }
    for (auto& answer : settings) {
        ASSERT_TRUE(answered(answer, 30s));
        EXPECT_TRUE(answer.get());
    }
    // A maintenance job gets its answer too, and gives the task slot back.
    auto backfill = desktop.call("backfill_ai_metadata");
    ASSERT_TRUE(answered(backfill, 30s));
    EXPECT_EQ(backfill.get().error().message(),
              "image captioner not loaded — switch to Balanced or Max first");
    EXPECT_EQ(desktop.call("get_background_task").get().value(), nullptr);
    // All of that while the loads still wait for their download.
    for (auto& load : loads) EXPECT_FALSE(answered(load, 0ms));

    hub.server().release();
    for (auto& load : loads) {
        ASSERT_TRUE(answered(load, 60s));
        EXPECT_TRUE(load.get());
    }
    // One load served the six, and the chat keeps the model loaded.
    const auto requests = hub.server().requests();
    EXPECT_EQ(std::ranges::count_if(requests,
                                    [](const test::HubServer::Request& request) {
                                        return request.target.ends_with("q4_k_m.gguf");
                                    }),
              1);
    EXPECT_TRUE(desktop.state().llm.keep_loaded->load());

    ASSERT_TRUE(desktop.call("resume_indexing").get());
    ASSERT_TRUE(test::eventually(
        [&] { return fully_indexed(*desktop.state().db, folder.path().string()); }, 60s));
}

// A restart finds a folder whose run was cut off; it runs again at once, while
// the text embedder is still loading, so its chunks are stored without vectors.
TEST(ResponsiveCore, AFolderResumedBeforeTheEmbedderEndsWithAVectorPerChunk) {
    test::TempDir appdata, folder;
    write_notes(folder.path(), 30);
    std::filesystem::path data_dir;
    {
        test::Desktop first(appdata.path());
        ASSERT_TRUE(first.set_up());
        data_dir = first.data_dir();
    }
    // Marked while no program runs: a launch's own resume would otherwise run
    // the folder before the embedder under test is there.
    {
        auto db = app::open_app_database(data_dir);
        ASSERT_TRUE(db) << db.error().message();
        test::add_folder_row(**db, folder.path().string(), {.fully_indexed_at = std::nullopt});
        ASSERT_TRUE((*db)->set_folder_indexing_in_progress(folder.path().string(), true));
    }
    LoadGate gate;
    test::Desktop later(appdata.path(), {.text_embedder = gate.loader()});
    const OpenAtExit open_at_exit{gate};
    ASSERT_TRUE(later.set_up());
    db::Database& db = *later.state().db;
    // While the embedder loads, the run's chunks wait for their vectors, and
    // the folder is fully indexed only once they have them.
    ASSERT_TRUE(test::eventually(
        [&] { return chunk_count(db) == 30u && later.state().index_queue->is_empty(); }, 60s));
    EXPECT_FALSE(fully_indexed(db, folder.path().string()));
    EXPECT_EQ(vector_count(later.state()), 0u);

    gate.open();
    EXPECT_TRUE(test::eventually([&] { return vector_count(later.state()) == 30; }, 60s));
    EXPECT_TRUE(test::eventually([&] { return fully_indexed(db, folder.path().string()); }, 60s));
    EXPECT_EQ(chunk_count(db), 30u);
}

// A sweep right after the start (the watcher switch turned on) re-indexes the
// files changed while the program was closed, before the embedder is there;
// files whose time alone changed keep their chunks and vectors.
TEST(ResponsiveCore, AFolderSweptRightAfterTheStartEndsWithAVectorPerChunk) {
    test::TempDir appdata, folder;
    write_notes(folder.path(), 20);
    const std::string path = folder.path().string();
    std::optional<db::FileRow> touched_before;
    {
        test::Desktop first(appdata.path(), {.text_embedder = store_sized_embedder});
        ASSERT_TRUE(first.set_up());
        ASSERT_TRUE(first.call("add_folder", {{"path", path}}).get());
        ASSERT_TRUE(test::eventually([&] { return fully_indexed(*first.state().db, path); }, 60s));
        ASSERT_TRUE(test::eventually([&] { return vector_count(first.state()) == 20; }, 60s));
        touched_before = first.state().db->get_file_by_path(path + "/note_000.txt").value();
        ASSERT_TRUE(touched_before);
    }
    // While closed: one file changes, one is new, one only gets a later time.
    test::write_file(folder.path() / "note_005.txt", "the changed note about a new orchard");
    test::write_file(folder.path() / "note_100.txt", "a new note about the orchard budget");
    const auto later_time = fs::file_time_type::clock::now() + std::chrono::hours(1);
    fs::last_write_time(folder.path() / "note_000.txt", later_time);
    fs::last_write_time(folder.path() / "note_005.txt", later_time);

    LoadGate gate;
    test::Desktop later(appdata.path(), {.text_embedder = gate.loader()});
    const OpenAtExit open_at_exit{gate};
    ASSERT_TRUE(later.set_up());
    ASSERT_TRUE(later.call("set_app_watcher_enabled", {{"enabled", true}}).get());
    ASSERT_TRUE(later.wait_for([](const test::RecordedEvent& event) {
        return event.name == "indexing-progress" && event.payload.value("stage", "") == "idle";
    }));
    db::Database& db = *later.state().db;
    EXPECT_EQ(chunk_count(db), 21u);
    EXPECT_EQ(db.get_file_by_path(path + "/note_000.txt").value(),
              touched_before);                    // not re-indexed
    EXPECT_EQ(vector_count(later.state()), 19u);  // the changed file's went with its old chunks

    gate.open();
    EXPECT_TRUE(test::eventually([&] { return vector_count(later.state()) == 21; }, 60s));
}

}  // namespace
}  // namespace app_lib
