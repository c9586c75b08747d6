/*
 * Carries a mode change from the request to its effects. A request updates the shared mode cell,
 * broadcasts and spawns a task; the task takes the order lock, saves the mode and runs the steps
 * for leaving or re-entering the active mode. The cell holds what is wanted and `applied` holds
 * what has been carried out, so tasks that overlap settle on the latest wish. Listeners may hear
 * the same mode twice, once on request and once when its effects are done.
 */
#include "app/mode_switch.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "index_queue/sweep.h"
#include "lib/log.h"

namespace app_lib::app {

namespace {

constexpr std::string_view kLogTarget = "app_lib::app_mode";

void leave_active(AppHandle& app, tasks::AppMode next) {
    AppState& state = app.state();
    llm::cancel_background_generation(state.llm);
    llm::cancel_interactive_generation(state.llm);

    if (next == tasks::AppMode::gaming) {
        auto search = state.search_cancel->lock();
        if (!search.poisoned() && *search) (*search)->cancel();
    }

    // The queue is read before the stop, and the same list serves the flags below, so the folder
    // being stopped is still seen as "active" there.
    const auto queue = state.index_queue->current();
    const auto running = std::ranges::find(queue, "active", &index_queue::IndexQueueItem::status);
    if (running != queue.end()) {
        state.pipeline->indexing_control->stop_and_requeue();
        index_queue::emit_indexing_stage(app, *state.pipeline->last_progress, "stopped");
    }
    // The flag lets the next start queue these folders again if the program
    // ends before the mode returns to `active`.
    for (const index_queue::IndexQueueItem& folder : queue) {
        if (folder.status == "active" || folder.status == "pending") {
            (void)state.db->set_folder_indexing_in_progress(folder.path, true);
        }
    }

    // The slot may hold no watcher, in which case there is nothing to pause.
    if (auto watcher = state.watcher->lock(); *watcher) (*watcher)->paused->store(true);

    if (llm::is_llm_loaded(state.llm)) {
        llm::unload_llm(state.llm);
        log::info(kLogTarget,
                  fmt::format("[AppMode] {} entered — LLM unloaded from VRAM", mode_label(next)));
    }

    // A folder run reads the same captioner: unloading it frees the model that
    // run uses too (the run is being stopped; a later caption loads it again).
    if (auto captioner = state.pipeline->captioner.get()) captioner->unload();

    // Only gaming gives up the reranker; in performance mode it stays loaded. With no idle time to
    // report, both the unload and its log line are skipped.
    if (next == tasks::AppMode::gaming && semantic::reranker::reranker_idle_time(state.reranker)) {
        semantic::reranker::unload_reranker(state.reranker);
        log::info(kLogTarget, "[AppMode] Gaming entered — reranker unloaded from VRAM");
    }
}

void return_to_active(AppHandle& app) {
    AppState& state = app.state();
    state.index_queue->wake();
    // Resumes watching before the sweep starts: a file changed during the sweep then reaches the
    // watcher, where the opposite order would leave a gap between the two.
    if (auto watcher = state.watcher->lock(); *watcher) (*watcher)->paused->store(false);
    // The sweep catches up with the changes that the paused watcher dropped.
    index_queue::Sweep::spawn(app.state().sweep, app.runtime());
}

void broadcast_mode(AppHandle& app, tasks::AppMode mode) {
    (void)app.emit("app-mode", json::OrderedJson(mode_name(mode)));
}

}  // namespace

Status persist_app_mode(db::Database& db, tasks::AppMode mode) {
    return with_context(db.set_setting("app_mode", mode_name(mode)), "Failed to persist app mode");
}

void switch_app_mode(AppHandle& app, tasks::AppMode previous, tasks::AppMode next) {
    // Reached when quick toggles cancel out: after active, performance, active, a task may find
    // active both applied and wanted, and then does nothing and broadcasts nothing.
    if (previous == next) return;
    if (next == tasks::AppMode::active) {
        return_to_active(app);
    } else {
        leave_active(app, next);
    }
    broadcast_mode(app, next);
}

void apply_mode_change(AppHandle& app) {
    AppState& state = app.state();
    std::lock_guard order(state.mode_changes->order);
    // Read under the order lock, so a task that waited picks up the newest mode instead of the one
    // it was spawned for. Reading it earlier could apply an outdated mode last.
    const tasks::AppMode wanted = state.app_mode->load();
    if (auto persisted = persist_app_mode(*state.db, wanted); !persisted) {
        log::warn(kLogTarget, persisted.error().message());
    }
    switch_app_mode(app, state.mode_changes->applied, wanted);
    // Set after the effects, so the next task under the lock starts from the mode that is really
    // in place.
    state.mode_changes->applied = wanted;
}

namespace {

tasks::AppMode announce_and_apply(AppHandle& app, tasks::AppMode next) {
    broadcast_mode(app, next);
    // The task holds a reference to the handle, which must therefore outlive it.
    app.runtime().spawn([&app] { apply_mode_change(app); });
    return next;
}

}  // namespace

Result<tasks::AppMode> set_app_mode(AppHandle& app, std::string_view text) {
    const auto next = tasks::parse_app_mode(text);
    if (!next) return fail("unknown mode: {}", text);
    // Stored before the task is spawned, because the task takes its mode from this cell. An
    // unknown name has returned by now, leaving the mode untouched.
    app.state().app_mode->store(*next);
    return announce_and_apply(app, *next);
}

tasks::AppMode cycle_app_mode(AppHandle& app) {
    const tasks::AppMode next = app.state().app_mode->update([](tasks::AppMode current) {
        return current == tasks::AppMode::active ? tasks::AppMode::performance
                                                 : tasks::AppMode::active;
    });
    return announce_and_apply(app, next);
}

}  // namespace app_lib::app
