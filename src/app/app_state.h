// The one application state: every handle, slot, flag and queue that more than
// one operation shares. The set-up step builds it once and the shell owns it
// for the life of the process; commands reach it through the application
// handle, background tasks get clones of the handles they need; the handles
// of the indexing work are its base (index_queue/indexing_host.h). Handles are
// never swapped after set-up: operations change what is behind them, so a
// clone taken at any time sees every later change.
#pragma once

#include <atomic>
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
#include "index_queue/indexing_host.h"
#include "lib/poison_lock.h"
#include "lib/runtime.h"
#include "llm/llm_state.h"
#include "platform/file_launcher.h"
#include "search/search_engine.h"
#include "semantic/reranker/reranker.h"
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
struct AppState : index_queue::IndexingHandles {
    std::shared_ptr<search::SearchEngine> search_engine;
    std::shared_ptr<PoisonLock<std::vector<Shortcut>>> registered_hotkeys;  // open the overlay
    std::shared_ptr<PoisonLock<std::optional<Shortcut>>> mode_toggle_hotkey;
    llm::LlmState llm;                                         // a copy shares the loaded model
    semantic::reranker::RerankerState reranker;                // a copy shares the loaded model
    std::shared_ptr<PoisonLock<std::string>> overlay_monitor;  // "" leaves the choice to placement
    // The flag of the newest search; a new search cancels the one it replaces.
    std::shared_ptr<PoisonLock<std::optional<runtime::CancelFlag>>> search_cancel;
    std::shared_ptr<tasks::TaskSlot> background_task;
    std::shared_ptr<PoisonLock<background_summary::BackgroundSummaryState>> summary_state;
    std::shared_ptr<ModeChanges> mode_changes;
    // Loaders of the models that commands load again; empty: default_model_loaders().
    std::shared_ptr<const ModelLoaders> model_loaders;
    std::shared_ptr<ModelLoads> model_loads = std::make_shared<ModelLoads>();
    // The desktop's default handlers, file manager and trash.
    std::shared_ptr<platform::FileLauncher> file_launcher;
    std::shared_ptr<platform::Trash> trash;
};

}  // namespace app_lib::app
