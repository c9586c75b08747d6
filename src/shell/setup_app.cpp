#include "shell/setup_app.h"

#include <filesystem>
#include <system_error>

#include "app/background_loops.h"
#include "app/boot_settings.h"
#include "app/command_line.h"
#include "app/indexing_pieces.h"
#include "app/resumption.h"
#include "app/summary_worker.h"
#include "background_summary/indexing_summarizer.h"
#include "lib/log.h"
#include "llm/llm_state.h"
#include "perf_audit/audit_task.h"
#include "platform/data_folder.h"
#include "platform/file_io.h"
#include "platform/file_launcher.h"
#include "search/keyword_index_file.h"
#include "search/search_engine.h"
#include "semantic/vector_store/vector_file.h"
#include "shell/tray_theme.h"
#include "shell/window_commands.h"

namespace app_lib::shell {
namespace {

using semantic::SharedVectorStore;
using semantic::vector_store::kImageVectorFile;
using semantic::vector_store::kTextVectorFile;
using semantic::vector_store::VectorStore;

constexpr std::size_t kTextDimension = 384;
constexpr std::size_t kImageDimension = 512;

struct LoadedStore {
    std::shared_ptr<semantic::SharedVectorStore> store;
    bool set_aside = false;  // the file existed but could not be read
};

// A file that cannot be read is renamed aside by open_vector_store, so that
// the next save does not destroy vectors that the right key could recover.
LoadedStore load_store(const std::filesystem::path& path, const security::IndexKey& key,
                       std::size_t dimension, std::string_view loaded_line,
                       std::string_view failed_line) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return {std::make_shared<semantic::SharedVectorStore>(VectorStore(dimension), path, key)};
    }
    auto loaded = semantic::vector_store::load_vector_store(path, key);
    if (loaded) {
        log::info("app_lib", fmt::format("{}{} vectors", loaded_line, loaded->size()));
        return {std::make_shared<semantic::SharedVectorStore>(std::move(*loaded), path, key)};
    }
    log::warn("app_lib", fmt::format("{}{}", failed_line, loaded.error().message()));
    return {std::make_shared<semantic::SharedVectorStore>(
                semantic::vector_store::open_vector_store(path, key, dimension), path, key),
            true};
}

// Saves and re-keys that a crash stopped halfway leave temporary files
// holding encrypted vectors, keyword indexes or chunk texts; a console program
// may be writing one right now, and holds it locked while it does.
void remove_abandoned_index_files(const std::filesystem::path& data_dir) {
    const auto started = std::filesystem::file_time_type::clock::now();
    std::size_t removed = 0;
    for (std::string_view name :
         {kTextVectorFile, kImageVectorFile, search::kKeywordIndexFile, search::kChunkTextFile})
        removed += platform::remove_abandoned_temporaries(data_dir / name, started);
    if (removed > 0)
        log::info("app_lib", fmt::format("Removed {} temporary index file(s) left by an "
                                         "interrupted save",
                                         removed));
}

// The vectors of every indexed folder were in a file that had to be set aside.
void requeue_indexed_folders(app::AppHandle& app) {
    auto folders = app.state().db->list_folders();
    if (!folders) return;
    for (const db::FolderRow& folder : *folders) {
        if (folder.enabled && (folder.last_scan || folder.fully_indexed_at)) {
            app.state().index_queue->enqueue_folder(app, folder.path);
        }
    }
}

void apply_theme_at_startup(app::AppHandle& app) {
    auto theme = app.state().db->get_setting("theme");
    if (!theme || !*theme) return;
    tray_theme_preference().store(theme_preference_from_setting(**theme));
    refresh_tray_status(app.state());
}

void reconcile_launch_at_startup(app::AppHandle& app, const ShellServices& services) {
    auto stored = app.state().db->get_setting("launch_at_startup");
    const bool wanted = stored && *stored && **stored == "true";
    if (auto applied = services.set_launch_at_startup(wanted); !applied) {
        log::console("launch_at_startup boot reconcile failed: " + applied.error().message());
    }
}

void build_tray(ShellServices& services) {
    auto windows_theme = [prefers_dark = services.system_prefers_dark] {
        return select_tray_theme(tray_theme_preference().load(), prefers_dark);
    };
    services.tray->set_image(tray_base_icon(windows_theme()));
    services.tray->set_tooltip(std::string(kReadyTooltip));
    install_tray_presenter(std::make_shared<TrayPresenter>(services.tray, windows_theme));
}

struct DataFolder {
    std::filesystem::path dir;
    std::shared_ptr<db::Database> db;
};

// The data folder, rid of what an interrupted save left, and its database.
Result<DataFolder> open_data_folder() {
    auto dir = platform::ensure_app_data_dir();
    if (!dir) return fail(dir.error().context("Failed to get app data directory"));
    remove_abandoned_index_files(*dir);
    auto db = app::open_app_database(*dir);
    if (!db) return fail(db.error());
    return DataFolder{*dir, *db};
}

// A first launch shows the main window; a later one starts in the tray.
void show_main_window_for_launch(WindowSystem& windows, const app::BootSettings& boot) {
    if (!windows.has_window(kMainWindow)) return;
    if (boot.first_launch) {
        windows.show(kMainWindow);
        windows.focus(kMainWindow);
    } else {
        windows.hide(kMainWindow);
    }
}

struct VectorStores {
    LoadedStore text;
    LoadedStore images;
};

VectorStores load_vector_stores(const std::filesystem::path& data_dir,
                                const security::IndexKey& key) {
    VectorStores stores{
        .text = load_store(
            data_dir / kTextVectorFile, key, kTextDimension,
            "Loaded existing vector store: ", "Failed to load vector store, creating new: "),
        .images = load_store(
            data_dir / kImageVectorFile, key, kImageDimension,
            "Loaded CLIP vector store: ", "Failed to load CLIP vector store, creating new: "),
    };
    // The image model's vectors have one size; the text model's is known once it is loaded.
    if (stores.images.store->restart_unless_of_dimension(kImageDimension))
        stores.images.set_aside = true;
    return stores;
}

// The index and its two readers: the folder runs' pipeline and the search
// engine, which hears of every change the pipeline makes.
void build_index(app::AppState& state, const VectorStores& stores, const DataFolder& data,
                 const security::IndexKey& key, ShellServices& services,
                 runtime::Runtime& runtime) {
    state.db = data.db;
    state.search_history = std::make_shared<db::SearchHistoryWriter>(state.db, runtime);
    state.app_data_dir = data.dir;
    auto pipeline = std::make_shared<indexer::IndexingPipeline>();
    pipeline->db = state.db;
    pipeline->vector_store = stores.text.store;
    pipeline->clip_vector_store = stores.images.store;
    pipeline->path_locks = std::make_shared<indexer::PathLocks>();
    pipeline->vector_claims = std::make_shared<indexer::VectorClaims>();
    pipeline->extraction = services.extraction;
    pipeline->runtime = &runtime;
    auto engine = std::make_shared<search::SearchEngine>(
        state.db, pipeline->vector_store, pipeline->clip_vector_store,
        search::KeywordIndexStore{.path = data.dir / search::kKeywordIndexFile,
                                  .texts_path = data.dir / search::kChunkTextFile,
                                  .key = key});
    pipeline->index_changed = std::make_shared<db::IndexChangedHook>();
    search::connect_index_changed(*pipeline->index_changed, engine);
    state.pipeline = std::move(pipeline);
    state.search_engine = engine;
}

// The model slots, empty until the start-up task or a first use loads them.
void build_model_slots(app::AppState& state, const std::filesystem::path& data_dir,
                       const app::BootSettings& boot, ShellServices& services,
                       runtime::Runtime& runtime) {
    state.embedder =
        std::make_shared<PoisonLock<std::optional<semantic::embedder::EmbedderHandle>>>();
    const auto models_dir = data_dir / "models";
    state.llm = llm::new_llm_state(models_dir, boot.force_cpu(), boot.performance_profile);
    state.reranker = semantic::reranker::new_reranker_state(models_dir, boot.force_cpu(),
                                                            boot.performance_profile);
    state.reranker.background_loads = &runtime;  // no search waits for its download
    state.model_loaders = services.startup.loaders;
}

// What the desktop and the background work share: the hotkeys and the
// overlay's screen, the file actions, the task slot, the queue and the modes.
void build_shared_state(app::AppState& state, const StartupHotkeys& hotkeys,
                        const app::BootSettings& boot) {
    state.file_launcher = platform::desktop_file_launcher();
    state.trash = platform::desktop_trash();
    state.watcher = std::make_shared<PoisonLock<std::unique_ptr<index_queue::FileWatcher>>>();
    state.registered_hotkeys =
        std::make_shared<PoisonLock<std::vector<app::Shortcut>>>(hotkeys.search);
    state.mode_toggle_hotkey =
        std::make_shared<PoisonLock<std::optional<app::Shortcut>>>(hotkeys.mode_toggle);
    state.overlay_monitor = std::make_shared<PoisonLock<std::string>>(boot.overlay_monitor);
    state.search_cancel = std::make_shared<PoisonLock<std::optional<runtime::CancelFlag>>>();
    state.background_task = std::make_shared<tasks::TaskSlot>();
    state.summary_state = std::make_shared<background_summary::SummaryStateCell>();
    state.activity = std::make_shared<tasks::Activity>();
    state.index_queue = std::make_shared<index_queue::IndexQueue>();
    state.app_mode = std::make_shared<tasks::AppModeCell>(boot.app_mode);
    log::console(fmt::format("App mode at boot: {}", tasks::mode_label(boot.app_mode)));
    state.mode_changes = std::make_shared<app::ModeChanges>();
    state.mode_changes->applied = boot.app_mode;
}

// The loops that run until the work stops, each on a thread of its own: their
// waits would otherwise hold a lane thread for as long as they run.
std::vector<std::jthread> start_loops(const std::shared_ptr<app::AppHandle>& handle,
                                      ShellServices& services, app::StartupOptions options,
                                      index_queue::TextEmbedderLoad startup_load,
                                      const runtime::CancelFlag& stop) {
    Clock& clock = *services.clock;
    std::vector<std::jthread> loops;
    loops.emplace_back(
        [handle, &clock, stop] { app::run_folder_schedule_loop(*handle, clock, stop); });
    log::console("Initial-only scheduler started (Phase 5.9)");
    loops.emplace_back(
        [handle, &clock, stop] { app::run_model_idle_monitor(*handle, clock, stop); });
    loops.emplace_back(
        [handle, &services, options, &clock, stop, loading = std::move(startup_load)] {
            app::run_startup_tasks(handle, services.startup, options, clock, stop);
        });
    if (auto audit = app::parse_audit_args()) {
        loops.emplace_back([handle, audit = *audit, &clock, stop] {
            perf_audit::run_perf_audit_task(handle, audit, clock, stop);
        });
    }
    return loops;
}

}  // namespace

BackgroundWork::~BackgroundWork() {
    stop();
}

void BackgroundWork::stop() {
    stop_.cancel();
    loops_.clear();  // joins
    queue_worker_.reset();
}

Result<std::unique_ptr<BackgroundWork>> setup_app(const std::shared_ptr<ShellApp>& app,
                                                  ShellServices& services) {
    runtime::Runtime& runtime = app->runtime();
    // The overlay stays hidden (unmapped) until a hotkey or a command shows it.
    build_tray(services);
    auto data = open_data_folder();
    if (!data) return fail(data.error());
    const app::BootSettings boot = app::read_boot_settings(*data->db, services.recommend_profile);
    show_main_window_for_launch(*services.windows, boot);
    const StartupHotkeys hotkeys = register_startup_hotkeys(
        *services.hotkeys, boot.hotkey, boot.hotkey_secondary, boot.mode_toggle_hotkey);
    auto key = services.index_key();
    if (!key) return fail(key.error().context("index key"));
    const VectorStores stores = load_vector_stores(data->dir, *key);

    app::AppState state;
    build_index(state, stores, *data, *key, services, runtime);
    build_model_slots(state, data->dir, boot, services, runtime);
    // The model lists follow the reranker's loads, which searches start.
    state.reranker.on_load_end = [weak =
                                      std::weak_ptr<app::AppHandle>(app)](std::string_view status) {
        if (auto handle = weak.lock())
            (void)handle->emit("reranker-status", json::OrderedJson(status));
    };
    build_shared_state(state, hotkeys, boot);
    app::build_indexing_pieces(state, *app);
    app::store_app_data_dir(*state.db, data->dir);
    app->manage(std::move(state));
    const std::string recommended_profile = services.recommend_profile();
    app->state().pipeline->llm.set(std::make_shared<background_summary::IndexingSummarizer>(
        app::summary_context(*app), recommended_profile));

    auto work = std::make_unique<BackgroundWork>();
    const std::shared_ptr<app::AppHandle> handle = app;
    runtime.spawn([handle] { apply_theme_at_startup(*handle); });
    refresh_tray_status(app->state());
    runtime.spawn([handle, &services] { reconcile_launch_at_startup(*handle, services); });
    // Chunks indexed before the start-up task's text embedder is there wait for it.
    index_queue::TextEmbedderLoad startup_load(app->state().pipeline->text_embedder_loads,
                                               app->state().index_queue);
    work->queue_worker_ =
        index_queue::start_index_queue_worker(app::queue_worker_handles(app->state()), handle);
    if (stores.text.set_aside || stores.images.set_aside) requeue_indexed_folders(*handle);
    runtime.spawn([handle] { app::resume_interrupted_indexing(*handle); });
    runtime.spawn([handle] { app::resume_interrupted_summaries(*handle); });
    work->loops_ = start_loops(
        handle, services,
        {.boot_profile = boot.performance_profile, .recommended_profile = recommended_profile},
        std::move(startup_load), work->stop_);
    log::info("app_lib", "Quillstone initialized successfully");
    return work;
}

}  // namespace app_lib::shell
