/*
 * Builds a whole application state for tests and records the events it emits. TestApp wires
 * database, vector stores, search engine and indexing pipeline over one data folder, then moves
 * the state into a recording handle. Indexing runs, the queue worker and the file watcher started
 * here are given that handle, whose event list is guarded by a mutex. Tests read copies of the
 * list or block until an event matches.
 */
#include "support/recording_app.h"

#include <algorithm>
#include <stdexcept>

#include "app/indexing_pieces.h"
#include "indexer/folder_run.h"
#include "semantic/vector_store/vector_file.h"
#include "support/stop_watcher.h"

namespace app_lib::test {

Status RecordingAppHandle::emit(std::string_view event, const json::OrderedJson& payload) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), payload});
    }
    // Notified after the lock is released, so that a woken waiter can take the mutex at once.
    emitted_.notify_all();
    return {};
}

std::vector<RecordedEvent> RecordingAppHandle::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<indexer::IndexingProgress> RecordingAppHandle::progress() const {
    std::vector<indexer::IndexingProgress> records;
    // events() returns a copy, so the mutex is not held while the payloads are parsed. Each one
    // goes through its JSON text and the typed reader, and a payload that does not fit the record
    // throws here.
    for (const RecordedEvent& event : events()) {
        if (event.name != "indexing-progress") continue;
        auto record = indexer::deserialize_indexing_progress(json::dump(event.payload));
        if (!record) throw std::runtime_error(record.error().message());
        records.push_back(std::move(*record));
    }
    return records;
}

bool RecordingAppHandle::wait_for(const std::function<bool(const RecordedEvent&)>& matches,
                                  std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Searches the whole list, so an event recorded before the call matches at once; call
    // clear_events first to wait for a new one. The predicate runs with the mutex held and must
    // not call back into this handle. The result is false if the timeout passes without a match.
    return emitted_.wait_for(lock, timeout, [&] { return std::ranges::any_of(events_, matches); });
}

std::vector<json::OrderedJson> RecordingAppHandle::payloads(std::string_view name) const {
    std::vector<json::OrderedJson> found;
    for (const RecordedEvent& event : events()) {
        if (event.name == name) found.push_back(event.payload);
    }
    return found;
}

void RecordingAppHandle::clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

bool RecordingAppHandle::wait_for_stage(const std::string& stage) {
    return wait_for([&](const RecordedEvent& event) {
        // The name is tested first because other events need not have a "stage", and operator[] on
        // a const object requires the key to exist.
        return event.name == "indexing-progress" && event.payload["stage"] == stage;
    });
}

namespace {
// The vector file's store, or an empty one when there is no file.
std::shared_ptr<semantic::SharedVectorStore> stored_vectors(const std::filesystem::path& path,
                                                            std::size_t dimension) {
    // The dimension counts for a new store alone; a file is loaded as it stands. A file that fails
    // to load throws, so a test with a kept folder cannot go on with an empty store by mistake.
    auto store = [&] {
        if (!std::filesystem::exists(path)) return semantic::vector_store::VectorStore(dimension);
        auto loaded = semantic::vector_store::load_vector_store(path, test_key());
        if (!loaded) throw std::runtime_error(loaded.error().message());
        return std::move(*loaded);
    }();
    return std::make_shared<semantic::SharedVectorStore>(std::move(store), path, test_key());
}
}  // namespace

TestApp::TestApp(std::size_t text_dimension) {
    build(text_dimension);
}

// Database and vector files come from the same kept folder, so a second TestApp on it starts with
// what the first one stored, like a restart of the program.
TestApp::TestApp(std::size_t text_dimension, const std::filesystem::path& kept_data_folder)
    : database(kept_data_folder), data_dir(kept_data_folder) {
    build(text_dimension);
}

// The watcher is stopped while the runtime is still up, and the runtime is shut down before any
// member is destroyed, since members go after this body has run.
TestApp::~TestApp() {
    stop_file_watcher(state());
    runtime.shutdown();
}

void TestApp::build(std::size_t text_dimension) {
    using semantic::SharedVectorStore;
    app::AppState state;
    state.db = database.db;
    state.watcher = std::make_shared<PoisonLock<std::unique_ptr<index_queue::FileWatcher>>>();
    state.search_history = std::make_shared<db::SearchHistoryWriter>(state.db, runtime);
    state.pipeline = std::make_shared<indexer::IndexingPipeline>();
    // Refers to the object behind the shared pointer, so it stays valid when the state is moved
    // into the handle below.
    indexer::IndexingPipeline& pipeline = *state.pipeline;
    pipeline.db = database.db;
    pipeline.vector_store = stored_vectors(data_dir.path() / "vectors.bin", text_dimension);
    // The image vectors have a fixed width of 512, independent of text_dimension, which applies to
    // the text store.
    pipeline.clip_vector_store = stored_vectors(data_dir.path() / "clip_vectors.bin", 512);
    // The engine shares the pipeline's two stores, so a search sees the vectors that a run has
    // added. Both stores must therefore exist before this line.
    search_engine = std::make_shared<search::SearchEngine>(database.db, pipeline.vector_store,
                                                           pipeline.clip_vector_store);
    state.search_engine = search_engine;
    pipeline.index_changed = std::make_shared<db::IndexChangedHook>();
    search::connect_index_changed(*pipeline.index_changed, search_engine);
    pipeline.runtime = &runtime;
    pipeline.extraction = indexer::worker_process_extraction({.executable = QS_EXTRACTOR_WORKER});
    pipeline.path_locks = std::make_shared<indexer::PathLocks>();
    pipeline.vector_claims = std::make_shared<indexer::VectorClaims>();
    state.app_data_dir = data_dir.path();
    state.embedder =
        std::make_shared<PoisonLock<std::optional<semantic::embedder::EmbedderHandle>>>();
    state.registered_hotkeys = std::make_shared<PoisonLock<std::vector<app::Shortcut>>>();
    state.mode_toggle_hotkey = std::make_shared<PoisonLock<std::optional<app::Shortcut>>>();
    state.llm = llm::new_llm_state(data_dir.path() / "models", true, "");
    state.reranker = semantic::reranker::new_reranker_state(data_dir.path() / "models", true, "");
    state.overlay_monitor = std::make_shared<PoisonLock<std::string>>();
    state.search_cancel = std::make_shared<PoisonLock<std::optional<runtime::CancelFlag>>>();
    state.background_task = std::make_shared<tasks::TaskSlot>();
    state.summary_state = std::make_shared<background_summary::SummaryStateCell>();
    state.activity = std::make_shared<tasks::Activity>();
    state.index_queue = std::make_shared<index_queue::IndexQueue>();
    state.app_mode = std::make_shared<tasks::AppModeCell>(tasks::AppMode::active);
    state.mode_changes = std::make_shared<app::ModeChanges>();
    // Both generations are begun before the state is moved away below; after that, the local state
    // must not be used.
    interactive_generation = llm::begin_interactive_generation(state.llm);
    background_generation = llm::begin_background_generation(state.llm);
    state.file_launcher = launcher;
    state.trash = trash;
    // The handle now owns the state. The indexing pieces are built afterwards because they need
    // both the state at its final place and the handle itself.
    app = std::make_shared<RecordingAppHandle>(std::move(state), runtime);
    app::build_indexing_pieces(app->state(), *app);
}

Result<indexer::RunEnd> TestApp::index_folder(const std::filesystem::path& folder) {
    // The run gets the pipeline's own switch and its stop flag, not fresh ones, so a test can
    // steer it through the shared state.
    const indexer::IndexingSwitch& control = *state().pipeline->indexing_control;
    return indexer::index_folder(
        *state().pipeline,
        index_queue::indexing_progress_reporter(app, state().pipeline->last_progress),
        folder.string(), control, control.stop_flag());
}

std::unique_ptr<index_queue::IndexQueueWorker> TestApp::start_queue_worker(
    index_queue::WorkerOptions options) {
    // The worker gets handles taken from the same state, so it serves the queue that queued_paths
    // reads, and its events arrive in the recording handle.
    return index_queue::start_index_queue_worker(app::queue_worker_handles(state()), app,
                                                 std::move(options));
}

Result<std::unique_ptr<index_queue::FileWatcher>> TestApp::start_watcher(
    index_queue::WatcherOptions options) {
    return index_queue::start_file_watcher(app::watcher_handles(state()), app, std::move(options));
}

std::vector<std::string> TestApp::queued_paths() const {
    std::vector<std::string> paths;
    for (const index_queue::IndexQueueItem& item : app->state().index_queue->current())
        paths.push_back(item.path);
    return paths;
}

}  // namespace app_lib::test
