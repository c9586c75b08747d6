/*
 * Runs the single background-task slot: a job claims it, reports into it and empties it, and each
 * step changes the slot under its lock and sends the event after releasing it. Start and finish
 * also announce a change to waiters; progress reports only send their event. A poisoned lock makes
 * every operation fail before it touches the slot. Failures to send an event are ignored.
 */
#include "tasks/task_slot.h"

#include <array>

#include "lib/clock.h"
#include "lib/record_json.h"

namespace app_lib::tasks {

namespace {

struct KindNames {
    std::string_view key;
    std::string_view label;
};

// Indexed by the value of TaskKind, so a new kind needs its row at the same position.
constexpr std::array<KindNames, 6> kKinds{{
    {"backfill_captions", "Add AI captions"},
    {"reindex_scanned_pdfs", "Re-index scanned PDFs"},
    {"scrub_blip_artifacts", "Clean AI image captions"},
    {"find_duplicates", "Find duplicates"},
    {"model_reload", "Model reload"},
    {"regenerate_summaries", "Regenerate AI summaries"},
}};

}  // namespace

std::string_view task_key(TaskKind kind) {
    return kKinds.at(static_cast<std::size_t>(kind)).key;
}

std::string_view task_label(TaskKind kind) {
    return kKinds.at(static_cast<std::size_t>(kind)).label;
}

json::OrderedJson to_json(const TaskProgress& progress) {
    return {
        {"key", task_key(progress.key)},
        {"done", progress.done},
        {"total", progress.total},
        {"current", record_json::optional_value(progress.current)},
        {"started_at_ms", progress.started_at_ms},
    };
}

Status start_background_task(TaskSlot& slot, EventSink& events, TaskKind kind) {
    TaskProgress started{.key = kind, .started_at_ms = unix_ms(system_clock().now())};
    {
        auto held = slot.lock();
        if (held.poisoned()) return fail(std::string(kSlotPoisoned));
        // The check and the claim share one lock, so of two jobs starting together only one gets
        // the slot. The refusal names the holder, as in "task_already_running:model_reload".
        if (*held) return fail("task_already_running:{}", task_key((*held)->key));
        *held = started;
    }
    slot.changes().announce();
    (void)events.emit("task-state", to_json(started));
    return {};
}

Status report_task_progress(TaskSlot& slot, EventSink& events, TaskKind kind, std::uint64_t done,
                            std::uint64_t total, std::optional<std::string> current) {
    // A snapshot taken under the lock, so the event can be built and sent without holding the
    // slot.
    TaskProgress copy;
    {
        auto held = slot.lock();
        if (held.poisoned()) return fail(std::string(kSlotPoisoned));
        // A report that comes after the job ended, or while another kind holds the slot, succeeds
        // without changing or sending anything.
        if (!*held || (*held)->key != kind) return {};
        (*held)->done = done;
        (*held)->total = total;
        (*held)->current = std::move(current);
        copy = **held;
    }
    (void)events.emit("task-progress", to_json(copy));
    return {};
}

Status finish_background_task(TaskSlot& slot, EventSink& events) {
    {
        auto held = slot.lock();
        if (held.poisoned()) return fail(std::string(kSlotPoisoned));
        // No kind is compared, so a call from a job that was refused at the start would release
        // another job's claim.
        held->reset();
    }
    slot.changes().announce();
    (void)events.emit("task-state", nullptr);
    return {};
}

// Returns a copy, which later reports don't change; none means that no job is running.
Result<std::optional<TaskProgress>> current_background_task(TaskSlot& slot) {
    auto held = slot.lock();
    if (held.poisoned()) return fail(std::string(kSlotPoisoned));
    return *held;
}

}  // namespace app_lib::tasks
