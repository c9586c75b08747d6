// The one application state: every handle, slot, flag and queue that more than
// one operation shares. The set-up step builds it once and the shell owns it
// for the life of the process; commands reach it through the application
// handle, background tasks get clones of the handles they need, and each
// piece of the indexing work gets the few it reads (app/indexing_pieces.h).
// What indexing shares (the stores, the model slots, the indexing control,
// the last progress) is held once, by the pipeline, and read through it.
// Handles are never swapped after set-up: operations change what is behind
// them, so a clone taken at any time sees every later change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/hotkey.h"
#include "app/model_loaders.h"
#include "background_summary/records.h"
#include "background_summary/state_ops.h"
#include "db/database.h"
#include "db/search_history_writer.h"
#include "index_queue/file_watcher.h"
#include "index_queue/folder_completion.h"
#include "index_queue/index_queue.h"
#include "index_queue/sweep.h"
#include "index_queue/vector_fill.h"
#include "indexer/pipeline.h"
#include "indexer/records.h"
#include "lib/poison_lock.h"
#include "lib/runtime.h"
#include "llm/llm_state.h"
#include "platform/file_launcher.h"
#include "search/search_engine.h"
#include "semantic/embedder/embedder.h"
#include "semantic/media_models.h"
#include "semantic/reranker/reranker.h"
#include "tasks/activity.h"
#include "tasks/app_mode.h"
#include "tasks/task_slot.h"

namespace app_lib::app {

// Mode changes apply one at a time: the holder persists and switches to the
// mode the cell holds when it gets here, starting from the mode whose effects
// are in place, so the stored mode and the effects always end as the cell says.
struct ModeChanges {
    std::mutex order;
    tasks::AppMode applied = tasks::AppMode::active;  // guarded by `order`
};

// Every lock here is a blocking lock: the runtime's tasks are threads, so a
// lock that the design holds across waits is simply held by that thread.
struct AppState {
    std::shared_ptr<db::Database> db;
    std::shared_ptr<db::SearchHistoryWriter> search_history;  // every write of the history
    std::shared_ptr<indexer::IndexingPipeline> pipeline;      // borrowed by every road of indexing
    // Empty until start-up creates it.
    std::shared_ptr<PoisonLock<std::unique_ptr<index_queue::FileWatcher>>> watcher;
    std::filesystem::path app_data_dir;
    // The loaded text model itself, for the commands that ask about it; empty
    // until the deferred start-up task loads it. Indexing uses the pipeline's slot.
    std::shared_ptr<PoisonLock<std::optional<semantic::embedder::EmbedderHandle>>> embedder;
    std::shared_ptr<tasks::Activity> activity;
    std::shared_ptr<index_queue::IndexQueue> index_queue;
    std::shared_ptr<tasks::AppModeCell> app_mode;
    // Over the pipeline and the handles above, by build_indexing_pieces.
    std::shared_ptr<index_queue::FolderCompletion> folder_completion;
    std::shared_ptr<index_queue::VectorFill> vector_fill;
    std::shared_ptr<index_queue::Sweep> sweep;
    std::shared_ptr<search::SearchEngine> search_engine;
    std::shared_ptr<PoisonLock<std::vector<Shortcut>>> registered_hotkeys;  // open the overlay
    std::shared_ptr<PoisonLock<std::optional<Shortcut>>> mode_toggle_hotkey;
    llm::LlmState llm;                                         // a copy shares the loaded model
    semantic::reranker::RerankerState reranker;                // a copy shares the loaded model
    std::shared_ptr<PoisonLock<std::string>> overlay_monitor;  // "" leaves the choice to placement
    // The flag of the newest search; a new search cancels the one it replaces.
    std::shared_ptr<PoisonLock<std::optional<runtime::CancelFlag>>> search_cancel;
    std::shared_ptr<tasks::TaskSlot> background_task;
    std::shared_ptr<background_summary::SummaryStateCell> summary_state;
    std::shared_ptr<ModeChanges> mode_changes;
    // Loaders of the models that commands load again; empty: default_model_loaders().
    std::shared_ptr<const ModelLoaders> model_loaders;
    std::shared_ptr<ModelLoads> model_loads = std::make_shared<ModelLoads>();
    // The desktop's default handlers, file manager and trash.
    std::shared_ptr<platform::FileLauncher> file_launcher;
    std::shared_ptr<platform::Trash> trash;
};

}  // namespace app_lib::app
