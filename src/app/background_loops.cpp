/*
 * Runs two waiting loops around plain pass functions, so that a pass can also be called by itself.
 * The schedule loop sleeps until the earliest start that its last pass returned, or until a queue
 * or mode change wakes it; the idle monitor runs at a fixed period. Apart from that next start,
 * the loops carry nothing from pass to pass and read the AppState anew.
 */
#include "app/background_loops.h"

#include "lib/log.h"
#include "platform/parallel.h"
#include "platform/process_heap.h"

namespace app_lib::app {

namespace {

// Sleeps one period before every pass, so the first pass comes one period after the start.
template <typename Pass>
void every_period(Clock& clock, std::chrono::milliseconds period, const runtime::CancelFlag& stop,
                  Pass&& pass) {
    while (clock.sleep_for(period, stop)) pass();
}

std::int64_t whole_seconds(std::chrono::nanoseconds idle) {
    return std::chrono::duration_cast<std::chrono::seconds>(idle).count();
}

}  // namespace

std::optional<timefmt::TimePoint> run_schedule_pass(AppHandle& app, timefmt::TimePoint now) {
    AppState& state = app.state();
    if (state.app_mode->load() != tasks::AppMode::active) return std::nullopt;
    auto folders = state.db->list_folders();
    if (!folders) return std::nullopt;
    std::optional<timefmt::TimePoint> next;
    // With `now` at 10:05, a folder due at 10:00 is queued and one due at 10:30 becomes `next`,
    // until a folder due at 10:20 replaces it.
    for (const db::FolderRow& folder : *folders) {
        // An empty `last_scan` counts as never scanned, like a missing one.
        const bool never_scanned = !folder.last_scan || folder.last_scan->empty();
        if (!never_scanned || !folder.scheduled_at) continue;
        auto scheduled = timefmt::parse_rfc3339(*folder.scheduled_at);
        if (!scheduled) continue;
        if (*scheduled > now) {
            if (!next || *scheduled < *next) next = *scheduled;
            continue;
        }
        // Queued before its start is cleared, so if the program ends between the two steps, the
        // start is still stored and not lost.
        state.index_queue->enqueue_folder(app, folder.path);
        (void)state.db->set_folder_scheduled_at(folder.path, std::nullopt);
    }
    return next;
}

void run_folder_schedule_loop(AppHandle& app, Clock& clock, const runtime::CancelFlag& stop) {
    AppState& state = app.state();
    // Declared before the subscriptions that use it, so it is destroyed after them. Both stand
    // before the first pass, so a change made during that pass can still wake the loop.
    runtime::Notify wake;
    const runtime::ChangeNotice::Subscription queue_changes(state.index_queue->changes(), wake);
    const runtime::ChangeNotice::Subscription mode_changes(state.app_mode->changes(), wake);
    std::optional<timefmt::TimePoint> next = run_schedule_pass(app, clock.now());
    while (clock.wait_until(next, wake, stop)) next = run_schedule_pass(app, clock.now());
}

void run_idle_monitor_pass(AppHandle& app) {
    AppState& state = app.state();
    if (!state.llm.keep_loaded->load()) {
        if (auto idle = llm::llm_idle_time(state.llm); idle && *idle >= kModelIdleLimit) {
            llm::unload_llm(state.llm);
            log::info("app_lib", fmt::format("LLM unloaded (idle for {}s)", whole_seconds(*idle)));
            (void)app.emit("llm-status", json::OrderedJson{{"loaded", false}});
        }
    }
    // Unlike the language model, the reranker has no keep-loaded flag, and its unload is logged
    // but not emitted.
    if (auto idle = semantic::reranker::reranker_idle_time(state.reranker);
        idle && *idle >= kModelIdleLimit) {
        semantic::reranker::unload_reranker(state.reranker);
        log::info("app_lib",
                  fmt::format(
                      "Reranker unloaded (idle for {}s)",
                      whole_seconds(std::chrono::duration_cast<std::chrono::nanoseconds>(*idle))));
    }
    // A run's or a search's workers, idle now, go with their stacks and buffers.
    platform::end_idle_pool_workers(kKernelWorkersIdleLimit);
    // What was freed since the last pass (a run's buffers on many threads, a
    // replaced search cache) would otherwise stay with the heap's arenas.
    platform::return_free_heap();
}

void run_model_idle_monitor(AppHandle& app, Clock& clock, const runtime::CancelFlag& stop) {
    every_period(clock, kIdleMonitorPeriod, stop, [&] { run_idle_monitor_pass(app); });
}

}  // namespace app_lib::app
