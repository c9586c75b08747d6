// The background summary worker: one long-running task that gives indexed
// documents a one-sentence summary while the machine and the language model are
// not otherwise in use, one document at a time, folder by folder, publishing
// what it does, or why it waits, as `background-summary-state`.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "background_summary/state_ops.h"
#include "db/database.h"
#include "index_queue/index_queue.h"
#include "lib/clock.h"
#include "lib/event_sink.h"
#include "lib/runtime.h"
#include "lib/time.h"
#include "llm/llm_state.h"
#include "tasks/activity.h"
#include "tasks/app_mode.h"
#include "tasks/task_slot.h"

namespace app_lib::background_summary {

// What the summary work reads and changes of the application, handed over
// by its owner; the handles are shared with the application state.
struct SummaryContext {
    std::shared_ptr<db::Database> db;
    std::shared_ptr<SummaryStateCell> state;
    std::shared_ptr<const tasks::AppModeCell> app_mode;
    std::shared_ptr<tasks::Activity> activity;
    std::shared_ptr<const index_queue::IndexQueue> index_queue;
    std::shared_ptr<tasks::TaskSlot> background_task;  // a maintenance job holds the worker back
    // Whether the summaries feature is on; the profile stands in for a missing stored one.
    std::function<bool(std::string_view recommended_profile)> summaries_enabled;
    llm::LlmState llm;
    runtime::Runtime* runtime = nullptr;  // runs the generations on its blocking pool
    EventSink* events = nullptr;          // takes `background-summary-state`; outlives the work
};

enum class SummaryFailure {
    cancelled,          // the generation was stopped; the file stays eligible
    model_unavailable,  // no model could be loaded (missing, download, memory, AI off, mode)
    generation_failed,  // the file's own generation failed
};

struct SummaryError {
    SummaryFailure kind = SummaryFailure::generation_failed;
    std::string text;
};

// Summarises one file and stores the summary (the summary command's body).
class SummaryGenerator {
  public:
    virtual ~SummaryGenerator() = default;
    virtual std::expected<std::string, SummaryError> summarize_file(std::int64_t file_id) = 0;
};

// Held by an interactive summary request while it runs: notes the time of the
// request and keeps the worker from starting a generation meanwhile.
class InteractiveSummary {
  public:
    InteractiveSummary(tasks::Activity& activity, Clock& clock = system_clock());
    ~InteractiveSummary();
    InteractiveSummary(const InteractiveSummary&) = delete;
    InteractiveSummary& operator=(const InteractiveSummary&) = delete;

  private:
    tasks::Activity& activity_;
};

struct WorkerOptions {
    // The profile that stands in for a missing stored one (the hardware's).
    std::string recommended_profile = "balanced";
    std::chrono::milliseconds model_unavailable_backoff = std::chrono::seconds(60);
};

// What follows a pass: a rest, or while something holds the worker back, a
// wait until what holds it back changes or its due time comes.
struct PassEnd {
    std::chrono::milliseconds rest{0};  // before the next pass's own half second
    bool held_back = false;
    // Held back: when the hold ends by itself (the active hours open, a
    // request is no longer recent); none: only a change ends it.
    std::optional<timefmt::TimePoint> hold_until = std::nullopt;

    friend bool operator==(const PassEnd&, const PassEnd&) = default;
};

class SummaryWorker {
  public:
    // Follows the changes of everything that may hold it back from `context`.
    SummaryWorker(SummaryContext context, std::shared_ptr<SummaryGenerator> generator,
                  WorkerOptions options = {}, Clock& clock = system_clock());
    SummaryWorker(const SummaryWorker&) = delete;
    SummaryWorker& operator=(const SummaryWorker&) = delete;

    // Once, before the first pass: the stored stop and fresh whole-index counts.
    void start();
    // One pass, and what follows it.
    PassEnd pass();
    // Notified by every change that may end a hold.
    runtime::Notify& wake_signal() { return wake_; }

  private:
    struct Hold {
        std::string reason;
        std::optional<timefmt::TimePoint> until = std::nullopt;
    };
    std::optional<Hold> gate();
    PassEnd hold(const std::string& reason, bool clear_folder_counters,
                 std::optional<timefmt::TimePoint> until = std::nullopt);
    void publish_reason(const std::string& reason, bool clear_folder_counters);
    void publish_idle();
    PassEnd summarize(const std::string& folder, std::int64_t file_id, const std::string& path);

    void publish(const std::function<void(BackgroundSummaryState&)>& change) {
        update_and_emit(*context_.events, *context_.state, change);
    }

    SummaryContext context_;
    std::shared_ptr<SummaryGenerator> generator_;
    WorkerOptions options_;
    Clock& clock_;
    std::optional<std::string> last_reason_;
    runtime::Notify wake_;
    std::deque<runtime::ChangeNotice::Subscription> followed_;  // after the context it follows
};

// Runs the worker until `stop` is set (the program never sets it): the first
// pass half a second after the start, each later one half a second after the
// rest of the one before, or as soon as a hold ends.
void run_background_summary_worker(SummaryWorker& worker, Clock& clock,
                                   const runtime::CancelFlag& stop);

}  // namespace app_lib::background_summary
