/*
 * Gives stored chunks their missing vectors, in passes over the whole index rather than one
 * folder. A request starts a task or leaves a flag for the one already running, and the task calls
 * fill_now until no request is left. Each pass asks before every batch whether it may go on, then
 * reports its end and tells the folder completion whether the vectors were saved. A pass cut short
 * is remembered in `held_back_`, which the queue worker's idle loop turns into a new request
 * through resume_held_back.
 */
#include "index_queue/vector_fill.h"

#include "index_queue/indexing_host.h"
#include "indexer/active_hours.h"
#include "indexer/embedding_step.h"
#include "indexer/progress_heartbeat.h"
#include "indexer/run_control.h"
#include "indexer/run_failures.h"
#include "lib/log.h"

namespace app_lib::index_queue {
namespace {

constexpr std::string_view kTarget = "app_lib::indexer";

// The pass's progress records: files are those whose chunks lack vectors.
// `working` tells whether the pass may go on, for the heartbeat.
class FillReports {
  public:
    FillReports(EventSink& events, indexer::LastProgress& last_progress,
                std::function<bool()> working, std::chrono::milliseconds every)
        : heartbeat_(
              [&events, &last_progress](const indexer::IndexingProgress& record) {
                  last_progress.store(record);
                  (void)events.emit("indexing-progress", indexer::to_json(record));
              },
              std::move(working), every) {}

    void batch(const indexer::FillProgress& progress) {
        // Kept because later records, such as the final or the error one, take their counts from
        // the last batch seen.
        progress_ = progress;
        report("embedding", fmt::format("Generating embeddings ({} of {} chunks)...",
                                        progress.chunks_done, progress.chunks_total));
    }
    void report(std::string stage, std::optional<std::string> current_file,
                std::optional<std::string> error = std::nullopt) {
        reported_ = true;
        const indexer::FillProgress& p = progress_;
        // Read before `stage` is moved into the record. Rate and remaining time are given for this
        // stage alone: 30 files in 12 seconds give 2.5 files per second, and 0 seconds give 0
        // instead of a division by zero.
        const bool working = stage == "embedding";
        indexer::IndexingProgress record{
            .stage = std::move(stage),
            .files_found = p.files_total,
            .files_processed = p.files_done,
            .files_total = p.files_total,
            .embeddings_created = p.added,
            .current_file = std::move(current_file),
            .error = std::move(error),
            .files_per_second =
                working && p.seconds > 0 ? float(double(p.files_done) / p.seconds) : 0.0f,
            .estimated_remaining_secs = working ? indexer::remaining_seconds(p) : 0};
        heartbeat_.report(std::move(record));
    }
    bool reported() const { return reported_; }
    // Once a pass that reported, or that saved what an earlier one had
    // reported it could not (`saved_late`), has ended by itself.
    void finished(const indexer::FillOutcome& outcome, bool saved_late) {
        // A pass that found nothing to fill ends without an event.
        if (!reported_ && !saved_late) return;
        // The last batch was reported before it ran, so its counts lag behind: 7 of 9 files
        // becomes 9 of 9 in the closing record.
        progress_.files_done = progress_.files_total;
        progress_.added = outcome.added;
        report("complete", std::nullopt);
    }
    // A pass whose vectors could not be saved ends in an error that says why.
    void not_saved(const indexer::RunFailures& failures) {
        report("error", std::nullopt, failures.summary());
    }
    std::string at() const {
        return fmt::format("{}/{}", progress_.files_done, progress_.files_total);
    }

  private:
    indexer::FillProgress progress_;
    bool reported_ = false;
    indexer::ProgressHeartbeat heartbeat_;  // last: it goes first
};

}  // namespace

// Of the control's states only `stop` refuses here; the heartbeat's condition in fill_now is
// stricter and asks for `run`.
bool VectorFill::may_fill_now() const {
    return handles_.app_mode->load() == tasks::AppMode::active &&
           !handles_.activity->indexing_active.load() &&
           handles_.pipeline->indexing_control->load() != indexer::IndexingControl::stop;
}

std::optional<indexer::FillOutcome> VectorFill::fill_now() {
    const VectorFillHandles& state = handles_;
    const auto embedder = state.pipeline->embedder.get();
    const auto every = state.pipeline->limits.progress_every;
    if (!embedder) return std::nullopt;
    // Lowers `reporting_` on every way out. Declared before `reports`, it is destroyed after it,
    // so the flag falls only once the heartbeat is gone.
    struct Reporting {
        std::atomic<bool>& flag;
        ~Reporting() { flag.store(false); }
    } reporting{reporting_};
    FillReports reports(
        host_, *state.pipeline->last_progress,
        [&] {
            return may_fill_now() &&
                   state.pipeline->indexing_control->load() == indexer::IndexingControl::run;
        },
        every);
    indexer::RunControl control(
        *state.pipeline->db, std::nullopt, *state.pipeline->indexing_control,
        state.pipeline->indexing_control->stop_flag(), "embedding",
        {.save = [&] { (void)state.pipeline->vector_store->save(); },
         .report = [&](std::string stage,
                       std::optional<std::string> file) { reports.report(stage, file); },
         .at = [&] { return reports.at(); }});
    auto outcome =
        indexer::fill_missing_vectors({.db = state.pipeline->db,
                                       .store = state.pipeline->vector_store,
                                       .embedder = embedder,
                                       .claims = state.pipeline->vector_claims,
                                       .folder = std::nullopt,
                                       .before_batch = [&](const indexer::FillProgress& progress) {
                                           // Returning false ends the pass before this batch.
                                           // `reporting_` is raised only past this check, so a
                                           // pass without a batch to run never shows as reporting.
                                           if (!may_fill_now() || !control.go_on()) return false;
                                           reports.batch(progress);
                                           reporting.flag.store(true);
                                           return true;
                                       }});
    // What its batches, or a watcher batch's before it, kept for the next.
    indexer::release_batch_memory(state.pipeline->embedder);
    if (!outcome) {
        log::warn(kTarget, outcome.error().message());
        return std::nullopt;
    }
    if (!outcome->saved) {
        indexer::RunFailures failures;
        failures.vectors_saved(outcome->saved);
        reports.not_saved(failures);
        // This way out does not set `held_back_`, so an unsaved pass is not resumed by the active
        // hours; the queue worker can request another when the completion reports room for
        // vectors.
        state.completion->vectors_not_saved(failures.only_for_want_of_room());
        return *outcome;
    }
    // Called for a pass that ended early too, since what it did produce has been saved.
    const bool saved_late = state.completion->vectors_saved();
    if (outcome->ended_early) {
        // No "complete" record is sent here, because chunks may still lack vectors.
        held_back_.store(true);
    } else {
        reports.finished(*outcome, saved_late);
    }
    state.completion->settle_awaiting();
    return *outcome;
}

void VectorFill::request() {
    // Set before `running_` is tested: in the other order the running task could finish between
    // the two steps and the request would be lost. Being a flag and not a count, it folds several
    // requests made during one pass into a single further pass.
    again_.store(true);
    if (running_.exchange(true)) return;  // the running pass sees `again_`
    host_.runtime().spawn([this] {
        do {
            while (again_.exchange(false)) (void)fill_now();
            // A request that comes just before this store sees `running_` still true and returns,
            // so the outer condition looks at `again_` once more. If yet another request has
            // started its own task by then, the exchange yields true and this task ends, leaving
            // one running.
            running_.store(false);
            // A request between the last pass and the store above found it still running.
        } while (again_.load() && !running_.exchange(true));
    });
}

std::optional<timefmt::TimePoint> VectorFill::resume_held_back(Clock& clock) {
    // `held_back_` stays set while filling is not allowed, so a later call tries again.
    if (!held_back_.load() || !may_fill_now()) return std::nullopt;
    const indexer::HoursNow hours =
        indexer::hours_now(indexer::active_window(*handles_.pipeline->db, std::nullopt), clock);
    // Gives the worker a time to wake at: asked at 15:00 with hours that open at 22:00, it returns
    // 22:00.
    if (!hours.within) return hours.opens_at;
    // The exchange takes the mark down as it reads it, so one held-back pass leads to one request.
    if (held_back_.exchange(false)) request();
    return std::nullopt;
}

}  // namespace app_lib::index_queue
