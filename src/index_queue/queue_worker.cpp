#include "index_queue/queue_worker.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "db/active_hours.h"
#include "index_queue/folder_completion.h"
#include "index_queue/indexing_host.h"
#include "index_queue/vector_fill.h"
#include "indexer/active_hours.h"
#include "indexer/embedding_step.h"
#include "indexer/folder_run.h"
#include "lib/clock.h"
#include "lib/log.h"
#include "lib/time.h"
#include "platform/parallel.h"
#include "platform/thread_priority.h"

namespace app_lib::index_queue {
namespace {

constexpr std::string_view kTarget = "app_lib::index_queue";
// How often an idle worker looks at the disk while a folder waits for room.
constexpr auto kRoomRecheck = std::chrono::seconds(30);
using tasks::AppMode;

}  // namespace

Selection pick_next_folder(const QueueWorkerHandles& state, EventSink& events, Clock& clock) {
    const timefmt::TimePoint now = clock.now();
    if (state.app_mode->load() != tasks::AppMode::active) return {};
    const db::ActiveHours global = indexer::read_global_active_hours(*state.pipeline->db);
    const std::vector<db::FolderRow> folders =
        state.pipeline->db->list_folders().value_or(std::vector<db::FolderRow>{});

    std::optional<timefmt::TimePoint> retry_at;
    const auto retry = [&](timefmt::TimePoint at) {
        if (!retry_at || at < *retry_at) retry_at = at;
    };
    auto taken = state.index_queue->take(events, [&](const std::vector<IndexQueueItem>& entries) {
        std::vector<std::pair<std::size_t, std::int64_t>> candidates;  // position, priority
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].status != "pending") continue;
            auto row = std::ranges::find(folders, entries[i].path, &db::FolderRow::path);
            candidates.emplace_back(i, row == folders.end() ? 0 : row->priority);
        }
        std::ranges::stable_sort(candidates, std::ranges::greater{},
                                 &std::pair<std::size_t, std::int64_t>::second);
        for (const auto& [position, priority] : candidates) {
            const IndexQueueItem& entry = entries[position];
            if (entry.scheduled_at_ms && *entry.scheduled_at_ms > unix_ms(now)) {
                retry(timefmt::from_unix_ms(static_cast<std::int64_t>(*entry.scheduled_at_ms)));
                continue;
            }
            const indexer::HoursNow hours = indexer::hours_now(
                db::folder_active_window(*state.pipeline->db, entry.path, global), clock);
            if (!hours.within) {
                if (hours.opens_at) retry(*hours.opens_at);
                continue;
            }
            // A stop left from an earlier run is cleared under the queue lock, which
            // the commands that stop hold while they write the stop: a stop is then
            // either written after this take, and ends this run, or finds the entry
            // gone with the queue it cleared.
            state.pipeline->indexing_control->clear_stop();
            return std::optional(position);
        }
        return std::optional<std::size_t>();
    });
    if (taken) return {.taken = std::move(taken)};
    return {.retry_at = retry_at};
}

IndexQueueWorker::IndexQueueWorker(QueueWorkerHandles handles, std::shared_ptr<IndexingHost> host,
                                   WorkerOptions options)
    : handles_(std::move(handles)), host_(std::move(host)), options_(std::move(options)) {
    worker_ = std::thread([this] { run(); });
}

IndexQueueWorker::~IndexQueueWorker() {
    stopping_.cancel();
    worker_.join();
}

void IndexQueueWorker::run() {
    // This thread does background work alone: lowered for good.
    platform::lower_this_thread_priority();
    const platform::BackgroundKernels background;
    const QueueWorkerHandles& state = handles_;
    IndexQueue& queue = *state.index_queue;
    Clock& clock = *options_.clock;
    // A move of the switch (a stop lifted, hours edited) and a mode switch may
    // let held-back work go.
    const runtime::ChangeNotice::Subscription switch_moves(
        state.pipeline->indexing_control->changes(), queue.wake_signal());
    const runtime::ChangeNotice::Subscription mode_switches(state.app_mode->changes(),
                                                            queue.wake_signal());
    while (!stopping_.is_cancelled()) {
        const Selection selection = pick_next_folder(state, *host_, clock);
        if (!selection.taken) {
            std::optional<timefmt::TimePoint> due = selection.retry_at;
            const auto sooner = [&](std::optional<timefmt::TimePoint> at) {
                if (at && (!due || *at < *due)) due = at;
            };
            state.completion->settle_awaiting();
            for (std::string& folder : state.completion->take_folders_with_room())
                queue.enqueue_folder(*host_, std::move(folder));
            if (state.completion->take_vectors_with_room()) state.vector_fill->request();
            if (state.completion->waits_for_room()) sooner(clock.now() + kRoomRecheck);
            sooner(state.vector_fill->resume_held_back(clock));
            clock.wait_until(due, queue.wake_signal(), stopping_);
            continue;
        }
        const IndexQueueItem& item = *selection.taken;
        if (const tasks::AppMode mode = state.app_mode->load(); mode != tasks::AppMode::active) {
            log::warn(kTarget, fmt::format("Indexing paused (mode): {} (mode_blocked:{}) — parking "
                                           "until mode flips back to Active",
                                           item.path, tasks::mode_name(mode)));
            queue.requeue_active_entry(*host_, item.path);
            clock.wait_until(std::nullopt, queue.wake_signal(), stopping_);
            continue;
        }
        // Marked before the stop is checked: a stop command that clears the mark
        // meanwhile either comes after this write or is seen just below.
        (void)state.pipeline->db->set_folder_indexing_in_progress(item.path, true);
        const runtime::CancelFlag stop = state.pipeline->indexing_control->stop_flag();
        if (stop.is_cancelled()) {
            // Stopped between the take and here: the run never starts.
            (void)state.pipeline->db->set_folder_indexing_in_progress(item.path, false);
        } else {
            run_queued_folder(item, stop);
            // What the run's batches kept for the next and its threads freed
            // leaves the process now rather than at the next minute.
            indexer::release_batch_memory(state.pipeline->embedder);
        }
        if (state.pipeline->indexing_control->take_requeue()) {
            queue.requeue_active_entry(*host_, item.path);
            (void)state.pipeline->db->set_folder_indexing_in_progress(item.path, true);
        } else {
            queue.finish_active_entry(*host_, item.path);
        }
    }
}

void IndexQueueWorker::run_queued_folder(const IndexQueueItem& item,
                                         const runtime::CancelFlag& stop) {
    const QueueWorkerHandles& state = handles_;
    state.activity->set_indexing_active(true);
    state.completion->run_started(item.path);
    // A model installed while the run goes on reaches its next file.
    if (!state.pipeline->clip_embedder.get())
        log::console("WARNING: CLIP embedder not available for indexing");
    const Result<indexer::RunEnd> ran = indexer::index_folder(
        *state.pipeline, indexing_progress_reporter(host_, state.pipeline->last_progress),
        item.path, *state.pipeline->indexing_control, stop);
    state.activity->set_indexing_active(false);
    // A folder that could not be read, or whose files could not all be
    // stored, stays in progress: the next launch runs it again.
    if (!ran || stop.is_cancelled()) return;
    switch (*ran) {
        case indexer::RunEnd::complete:
            if (state.completion->complete(item.path) ==
                FolderCompletion::Outcome::awaiting_vectors)
                state.vector_fill->request();
            return;
        case indexer::RunEnd::incomplete:
        case indexer::RunEnd::incomplete_for_want_of_room:
            state.completion->incomplete(item.path,
                                         *ran == indexer::RunEnd::incomplete_for_want_of_room);
            return;
        case indexer::RunEnd::stopped:
            return;
    }
}

std::unique_ptr<IndexQueueWorker> start_index_queue_worker(QueueWorkerHandles handles,
                                                           std::shared_ptr<IndexingHost> host,
                                                           WorkerOptions options) {
    auto worker =
        std::make_unique<IndexQueueWorker>(std::move(handles), std::move(host), std::move(options));
    log::console("Index queue worker started");
    return worker;
}

}  // namespace app_lib::index_queue
