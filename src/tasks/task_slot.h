// The one background-task slot: the maintenance jobs started from the main
// window (caption backfill, scanned-PDF re-index, caption clean-up, duplicate
// search, model reloads, summary reset) run one at a time. A job claims the
// slot, reports its progress through it and releases it on every path by which
// it ends; every change is broadcast as `task-state` or `task-progress`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/event_sink.h"
#include "lib/json.h"
#include "lib/poison_lock.h"
#include "lib/runtime.h"

namespace app_lib::tasks {

enum class TaskKind : std::uint8_t {
    backfill_captions = 0,
    reindex_scanned_pdfs = 1,
    scrub_blip_artifacts = 2,
    find_duplicates = 3,
    model_reload = 4,
    regenerate_summaries = 5,
};

std::string_view task_key(TaskKind kind);    // the wire name, "find_duplicates"
std::string_view task_label(TaskKind kind);  // for people, "Find duplicates"

struct TaskProgress {
    TaskKind key = TaskKind::backfill_captions;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::optional<std::string> current = std::nullopt;
    std::uint64_t started_at_ms = 0;

    friend bool operator==(const TaskProgress&, const TaskProgress&) = default;
};

json::OrderedJson to_json(const TaskProgress& progress);

// The job that holds the slot, if any; its start and its end are announced.
class TaskSlot : public PoisonLock<std::optional<TaskProgress>> {
  public:
    const runtime::ChangeNotice& changes() const { return changes_; }

  private:
    runtime::ChangeNotice changes_;
};

// Refused with "task_already_running:" and the key of the job that holds the slot.
Status start_background_task(TaskSlot& slot, EventSink& events, TaskKind kind);
// Ignored unless a job of `kind` holds the slot.
Status report_task_progress(TaskSlot& slot, EventSink& events, TaskKind kind, std::uint64_t done,
                            std::uint64_t total, std::optional<std::string> current);
// Empties the slot whatever it holds. Only a job that was started calls it.
Status finish_background_task(TaskSlot& slot, EventSink& events);
Result<std::optional<TaskProgress>> current_background_task(TaskSlot& slot);

// The text of an operation that found the slot's lock poisoned.
inline constexpr std::string_view kSlotPoisoned = "background_task slot poisoned";

}  // namespace app_lib::tasks
