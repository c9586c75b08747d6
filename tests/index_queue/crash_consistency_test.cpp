// Crash consistency of the index. Child processes (this test program run
// again, so that each starts clean) index real files through the file watcher
// or a queued folder run, or give stored chunks their vectors, and are
// killed: at the moment between the database commit and the vector save, in
// the middle of the vector fill, or at random moments. The restart then runs as
// the program's does (the vector pass after the model is installed, the
// interrupted folder runs queued again, the sweep after start) and must leave
// every file indexed as the disk holds it, no vector without its chunk and no
// chunk without its vector.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/resumption.h"
#include "app/text_model.h"
#include "index_queue/file_watcher.h"
#include "index_queue/queue_worker.h"
#include "index_queue/sweep.h"
#include "index_queue/vector_fill.h"
#include "indexer/crash_point.h"
#include "semantic/embedder/embedder.h"
#include "support/folder_rows.h"
#include "support/recording_app.h"
#include "support/tiny_embedder.h"
#include "support/zip_fixture.h"

extern char** environ;

namespace app_lib::index_queue {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr std::size_t kDimension = test::kTinyEmbedderDimension;
constexpr int kFiles = 150;
constexpr std::string_view kChildTest = "CrashChild.Workload";

// What a child process does until it is killed.
enum class Role { watcher, folder_run, fill };

constexpr int kExtraFiles = 400;  // stored without vectors for the fill

std::string file_name(int index) {
    return fmt::format("note-{:02}.txt", index);
}

std::string file_text(int round, int index) {
    return fmt::format("round {} note {} holds words for the index", round, index);
}

// Writes every file of `round` (a new text for each), as one burst of saves.
void write_round(const fs::path& docs, int round, int files = kFiles) {
    for (int i = 0; i < files; ++i) test::write_file(docs / file_name(i), file_text(round, i));
}

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const char* env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// ---- the child ----

fs::path child_docs;  // for the hook, which takes no state

// The hook at the save: the first files change again (their new texts
// reach no batch), then the process dies.
void change_then_die() {
    write_round(child_docs, 999, 10);
    ::raise(SIGKILL);
    std::abort();
}

// The hook of the fill: its first save (after four batches) goes through,
// the process dies at the next.
void die_at_second_save() {
    static int saves = 0;
    if (++saves < 2) return;
    ::raise(SIGKILL);
    std::abort();
}

void run_child(Role role, const fs::path& data, const fs::path& docs, const fs::path& model,
               int round, bool at_save) {
    test::TestApp app(kDimension, data);
    // The parent's model: a kill leaves nothing of the child's own behind.
    app::install_text_embedder(
        app.state(), semantic::embedder::make_embedder_handle(
                         semantic::embedder::load_custom_embedder(model.string(), true).value()));
    std::mt19937 random(static_cast<unsigned>(round));
    child_docs = docs;
    if (role == Role::fill) {
        indexer::before_vector_save_hook = die_at_second_save;
        (void)app.state().vector_fill->fill_now();
        std::_Exit(3);  // the fill ended before its second save
    }
    if (role == Role::watcher) {
        auto watcher = app.start_watcher({.batch_window = milliseconds(300)});
        ASSERT_TRUE(watcher) << watcher.error().message();
        ASSERT_TRUE((*watcher)->watch_folder(docs.string()));
        if (at_save) indexer::before_vector_save_hook = change_then_die;
        // Bursts of saves of a part of the files, until the parent's kill;
        // under the hook the first batch's save ends the process.
        for (int burst = 0;; ++burst) {
            const int files = at_save ? kFiles : 1 + int(random() % kFiles);
            write_round(docs, round * 100 + burst, files);
            std::this_thread::sleep_for(milliseconds(at_save ? 20'000 : 50 + random() % 500));
            if (at_save) std::_Exit(3);  // the batch never reached its save
        }
    }
    write_round(docs, round);
    if (at_save) indexer::before_vector_save_hook = change_then_die;
    auto worker = app.start_queue_worker();
    app.state().index_queue->enqueue_folder(*app.app, docs.string());
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::_Exit(at_save ? 3 : 0);
}

TEST(CrashChild, Workload) {
    const std::string role = env("QS_CRASH_ROLE");
    if (role.empty()) GTEST_SKIP() << "run by the crash tests in a process of its own";
    run_child(role == "watcher" ? Role::watcher
              : role == "fill"  ? Role::fill
                                : Role::folder_run,
              env("QS_CRASH_DATA"), env("QS_CRASH_DOCS"), env("QS_CRASH_MODEL"),
              std::atoi(env("QS_CRASH_ROUND")), std::string_view(env("QS_CRASH_AT_SAVE")) == "1");
}

// ---- the parent ----

// Starts this program again as a child that runs `kChildTest`.
pid_t spawn_child(Role role, const fs::path& data, const fs::path& docs, int round, bool at_save) {
    std::vector<std::string> variables = {
        fmt::format("QS_CRASH_ROLE={}", role == Role::watcher ? "watcher"
                                        : role == Role::fill  ? "fill"
                                                              : "folder_run"),
        "QS_CRASH_DATA=" + data.string(),
        "QS_CRASH_DOCS=" + docs.string(),
        "QS_CRASH_MODEL=" + test::tiny_embedder_folder().string(),
        fmt::format("QS_CRASH_ROUND={}", round),
        fmt::format("QS_CRASH_AT_SAVE={}", int(at_save))};
    std::vector<char*> envp;
    for (char** entry = environ; *entry; ++entry) {
        if (!std::string_view(*entry).starts_with("QS_CRASH_")) envp.push_back(*entry);
    }
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string program = fs::read_symlink("/proc/self/exe").string();
    std::string filter = fmt::format("--gtest_filter={}", kChildTest);
    std::string quiet = "--gtest_brief=1";
    char* argv[] = {program.data(), filter.data(), quiet.data(), nullptr};
    // Its output goes to a log beside the data, for a round that fails.
    const std::string log = (data.parent_path() / fmt::format("child-{}.log", round)).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = 0;
    const int spawned =
        ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? child : -1;
}

// How far the index is from the disk and the vectors from the chunks.
struct IndexCheck {
    std::vector<std::string> stale;  // no row, or chunks of an older text
    std::size_t orphan_vectors = 0;
    std::size_t chunks_without_vectors = 0;
    std::string integrity;

    bool consistent() const {
        return stale.empty() && orphan_vectors == 0 && chunks_without_vectors == 0 &&
               integrity == "ok";
    }
};

std::ostream& operator<<(std::ostream& out, const IndexCheck& check) {
    return out << fmt::format("stale {} [{}], orphan vectors {}, chunks without vectors {}, {}",
                              check.stale.size(), fmt::join(check.stale, ", "),
                              check.orphan_vectors, check.chunks_without_vectors, check.integrity);
}

IndexCheck check_index(test::TestApp& app, const fs::path& docs) {
    db::Database& db = *app.state().db;
    IndexCheck check;
    for (const auto& entry : fs::directory_iterator(docs)) {
        // A file emptied by a kill during its write is not indexed, by design:
        // its old entry stays.
        if (entry.file_size() == 0) continue;
        const std::string path = entry.path().string();
        auto row = db.get_file_by_path(path);
        auto chunks = row && *row ? db.get_chunks_for_file((*row)->id)
                                  : Result<std::vector<db::ChunkRow>>(std::vector<db::ChunkRow>{});
        if (!chunks || chunks->size() != 1 || chunks->front().text != contents(entry.path()))
            check.stale.push_back(entry.path().filename().string());
    }
    auto connection = db.connection();
    if (!connection) return check;
    auto stored =
        (*connection)->query_all("SELECT id, file_id FROM chunks", [](const db::Row& row) {
            return std::pair(row.integer(0), row.integer(1));
        });
    if (!stored) {
        check.integrity = stored.error().message();
        return check;
    }
    const std::set<std::pair<std::int64_t, std::int64_t>> chunks(stored->begin(), stored->end());
    const auto vectors = app.state().pipeline->vector_store->read([](const auto& store) {
        std::set<std::pair<std::int64_t, std::int64_t>> entries;
        for (std::size_t i = 0; i < store.size(); ++i)
            entries.emplace(store.entry(i).chunk_id, store.entry(i).file_id);
        return entries;
    });
    for (const auto& vector : vectors) check.orphan_vectors += !chunks.contains(vector);
    for (const auto& chunk : chunks) check.chunks_without_vectors += !vectors.contains(chunk);
    auto integrity =
        (*connection)->query_optional("PRAGMA integrity_check", [](const db::Row& row) {
            return row.text(0);
        });
    check.integrity = integrity && *integrity ? **integrity : "unreadable";
    return check;
}

class CrashConsistencyTest : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(data());
        fs::create_directories(docs());
        write_round(docs(), 0);
        test::TestApp app(kDimension, data());
        app::install_text_embedder(app.state(), test::tiny_embedder());
        test::add_folder_row(*app.state().db, docs().string());
        ASSERT_TRUE(app.index_folder(docs()));
        ASSERT_TRUE(check_index(app, docs()).consistent()) << check_index(app, docs());
    }

    fs::path data() const { return root_.path() / "data"; }
    fs::path docs() const { return root_.path() / "docs"; }

    // Runs a child to its death: at the hook, or killed after `life`. Its
    // wait status.
    int crash(Role role, int round, std::optional<milliseconds> life) {
        const pid_t child = spawn_child(role, data(), docs(), round, !life);
        EXPECT_GT(child, 0);
        if (life) {
            std::this_thread::sleep_for(*life);
            ::kill(child, SIGKILL);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return status;
    }

    // Starts again as the program does, and waits until the index agrees
    // with the disk; the check it ended with.
    IndexCheck restart() {
        test::TestApp app(kDimension, data());
        app::install_text_embedder(app.state(), test::tiny_embedder());
        (void)app.state().vector_fill->fill_now();  // what the model's install asks for
        app::resume_interrupted_indexing(*app.app);
        auto worker = app.start_queue_worker();
        const runtime::CancelFlag stop;
        app.state().sweep->after_start(stop);
        // The pass over chunks without vectors that the sweep asks for runs on
        // its own: the index may need a moment more.
        IndexCheck check = check_index(app, docs());
        for (int tries = 0; !check.consistent() && tries < 100; ++tries) {
            std::this_thread::sleep_for(milliseconds(100));
            check = check_index(app, docs());
        }
        return check;
    }

    test::TempDir root_;
};

bool killed(int status) {
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// What the kill at the save leaves, before the restart mends it.
IndexCheck torn_state(const fs::path& data, const fs::path& docs) {
    test::TestApp after(kDimension, data);
    return check_index(after, docs);
}

TEST_F(CrashConsistencyTest, AWatcherBatchKilledBeforeItsVectorSaveIsRepairedAtTheRestart) {
    const int status = crash(Role::watcher, 1, std::nullopt);
    ASSERT_TRUE(killed(status)) << "the child did not reach the save: " << status;
    // The batch's rows are committed without their vectors, the old vectors
    // are on disk, and the changes made during the batch reached no batch.
    const IndexCheck torn = torn_state(data(), docs());
    EXPECT_EQ(torn.stale.size(), 10u) << torn;
    EXPECT_EQ(torn.chunks_without_vectors, std::size_t(kFiles)) << torn;
    EXPECT_EQ(torn.orphan_vectors, std::size_t(kFiles)) << torn;
    const IndexCheck check = restart();
    EXPECT_TRUE(check.consistent()) << check;
}

TEST_F(CrashConsistencyTest, AFolderRunKilledBeforeItsVectorSaveIsRepairedAtTheRestart) {
    const int status = crash(Role::folder_run, 1, std::nullopt);
    ASSERT_TRUE(killed(status)) << "the child did not reach the save: " << status;
    // Killed at its first save, after 100 files: the rest not yet indexed.
    const IndexCheck torn = torn_state(data(), docs());
    EXPECT_GE(torn.stale.size(), 10u) << torn;
    EXPECT_EQ(torn.chunks_without_vectors, 100u) << torn;
    const IndexCheck check = restart();
    EXPECT_TRUE(check.consistent()) << check;
}

TEST_F(CrashConsistencyTest, AFillKilledMidwayKeepsTheBatchesItSavedAndTheRestartEndsIt) {
    for (int i = 0; i < kExtraFiles; ++i)
        test::write_file(docs() / fmt::format("extra-{:03}.txt", i), file_text(0, 1000 + i));
    {
        test::TestApp app(kDimension, data());  // no model: the chunks are stored without vectors
        ASSERT_TRUE(app.index_folder(docs()));
    }
    ASSERT_EQ(torn_state(data(), docs()).chunks_without_vectors, std::size_t(kExtraFiles));

    const int status = crash(Role::fill, 1, std::nullopt);
    ASSERT_TRUE(killed(status)) << "the fill did not reach its second save: " << status;
    // Its first save held four batches of 64; the batches after it are lost.
    const IndexCheck torn = torn_state(data(), docs());
    EXPECT_TRUE(torn.stale.empty()) << torn;
    EXPECT_EQ(torn.orphan_vectors, 0u) << torn;
    EXPECT_EQ(torn.chunks_without_vectors, std::size_t(kExtraFiles - 4 * 64)) << torn;
    const IndexCheck check = restart();
    EXPECT_TRUE(check.consistent()) << check;
}

// Twenty kills at random moments of watcher batches and folder runs, each
// followed by one restart; each round's torn state and restart time printed.
TEST_F(CrashConsistencyTest, SlowTwentyRandomKillsEachEndConsistentAfterOneRestart) {
    std::mt19937 random(20);
    int inconsistent = 0;
    for (int round = 1; round <= 20; ++round) {
        const Role role = round % 2 ? Role::watcher : Role::folder_run;
        const milliseconds life(500 + random() % 3000);
        const int status = crash(role, round, life);
        EXPECT_TRUE(killed(status)) << "round " << round << ": " << status;
        const IndexCheck torn = torn_state(data(), docs());
        const auto started = std::chrono::steady_clock::now();
        const IndexCheck check = restart();
        const auto took =
            std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
        fmt::print("round {:2} {:10} killed after {:4} ms: {} | restart {} ms\n", round,
                   role == Role::watcher ? "watcher" : "folder run", life.count(),
                   fmt::format("stale {:2}, orphan vectors {:2}, chunks without vectors {:2}",
                               torn.stale.size(), torn.orphan_vectors, torn.chunks_without_vectors),
                   took.count());
        EXPECT_TRUE(check.consistent()) << "round " << round << ": " << check;
        inconsistent += !check.consistent();
    }
    EXPECT_EQ(inconsistent, 0);
}

}  // namespace
}  // namespace app_lib::index_queue
