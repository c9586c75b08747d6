/*
 * Runs summary generation in passes. Each pass reads the user's switches, asks the gate whether
 * other work has priority, picks a folder and a file, has the generator summarise it and publishes
 * the new counts. It returns a PassEnd, which the loop turns into a timed sleep or a wait for a
 * change. The reason last published is remembered between passes, so that a long hold is not
 * broadcast again and again; that memory has no lock, so start and the passes belong on one
 * thread.
 */
#include "background_summary/worker.h"

#include <algorithm>
#include <filesystem>

#include "db/active_hours.h"
#include "db/summary_queries.h"
#include "indexer/active_hours.h"
#include "lib/log.h"
#include "lib/utf8.h"
#include "tasks/task_slot.h"

namespace app_lib::background_summary {

namespace {

using std::chrono::milliseconds;

constexpr std::string_view kLogTarget = "app_lib::background_summary";
// Added to the rest of every pass that was not held back, so even a rest of zero leaves half a
// second between passes.
constexpr milliseconds kPassSleep{500};
constexpr milliseconds kQueryBackoff{5000};
constexpr milliseconds kIdleRest{60000};
constexpr milliseconds kMinRest{500};
constexpr milliseconds kMaxRest{3000};
constexpr std::uint64_t kRecentActivityMs = 5000;

// A failed count shows as 0 in the progress instead of ending the pass.
std::uint64_t count_or_zero(const Result<std::uint64_t>& count) {
    return count ? *count : 0;
}

// A path that ends in a separator has no file name part; the whole path is shown then.
std::string display_name(const std::string& path) {
    const std::filesystem::path file(path);
    return file.has_filename() ? utf8::path_to_display(file.filename()) : utf8::to_lossy(path);
}

}  // namespace

InteractiveSummary::InteractiveSummary(tasks::Activity& activity, Clock& clock)
    : activity_(activity) {
    // Counter and time are stored before the announcement, so that a worker woken by it finds them
    // when it runs the gate.
    activity_.interactive_summaries.fetch_add(1);
    activity_.last_interactive_summary_ms.store(unix_ms(clock.now()));
    activity_.changes.announce();
}

InteractiveSummary::~InteractiveSummary() {
    // The time of the request stays behind, so the gate goes on holding the worker until
    // kRecentActivityMs have passed since the request began, even if it ended sooner.
    activity_.interactive_summaries.fetch_sub(1);
    activity_.changes.announce();
}

SummaryWorker::SummaryWorker(SummaryContext context, std::shared_ptr<SummaryGenerator> generator,
                             WorkerOptions options, Clock& clock)
    : context_(std::move(context)),
      generator_(std::move(generator)),
      options_(std::move(options)),
      clock_(clock) {
    // What the gates read: the switches, the mode, indexing and interactive
    // work, the maintenance slot, and the settings (summaries, profile, hours).
    const runtime::ChangeNotice* const followed[] = {
        &context_.state->switch_changes(),    &context_.app_mode->changes(),
        &context_.activity->changes,          &context_.index_queue->changes(),
        &context_.background_task->changes(), &context_.llm.interactive->changes(),
        &context_.db->settings_changes()};
    // Each subscription ties one notice to the same wake_, so a single wait covers all of them. A
    // new condition in the gate needs its notice in this list, or a hold without a due time would
    // not end when that condition changes.
    for (const runtime::ChangeNotice* notice : followed) followed_.emplace_back(*notice, wake_);
}

void SummaryWorker::start() {
    db::Database& db = *context_.db;
    // The stop outlives a restart through this setting. Only the stored text "true" counts; a
    // failed read or a missing value leaves the record as it was.
    if (auto stopped = db.get_setting("bg_summary_stopped");
        stopped && *stopped && **stopped == "true") {
        auto record = context_.state->lock();
        record->stopped_by_user = true;
        record->pause_reason = "Stopped by you";
    }
    const auto needing = db.count_files_needing_summary();
    const auto summarized = db.count_summarized_files();
    // Both counts are needed for a total. If either fails, the record keeps its counts and nothing
    // is broadcast here.
    if (!needing || !summarized) return;
    publish([&](BackgroundSummaryState& record) {
        record.done = *summarized;
        // Files done plus files still waiting: 40 summarized and 10 needing a summary give 40 of
        // 50.
        record.total = *summarized + *needing;
        record.current_folder_done = 0;
        record.current_folder_total = 0;
    });
}

// Returns the first condition that holds the worker back, or nothing when it may work. The order
// of the checks decides which reason the user sees when several apply. A hold with a due time ends
// by itself; the others wait for a change notice.
std::optional<SummaryWorker::Hold> SummaryWorker::gate() {
    db::Database& db = *context_.db;
    if (const tasks::AppMode mode = context_.app_mode->load(); mode != tasks::AppMode::active) {
        return Hold{fmt::format("Mode: {}", tasks::mode_label(mode))};
    }
    if (!context_.summaries_enabled(options_.recommended_profile)) {
        return Hold{"AI summaries off"};
    }
    const tasks::Activity& activity = *context_.activity;
    if (activity.indexing_active.load()) return Hold{"Indexing"};
    if (!context_.index_queue->is_empty()) return Hold{"Indexing queue"};
    if (const indexer::HoursNow hours =
            indexer::hours_now(db::global_window(indexer::read_global_active_hours(db)), clock_);
        !hours.within) {
        return Hold{"Outside active hours", hours.opens_at};
    }
    {
        auto task = context_.background_task->lock();
        // A poisoned slot is treated as empty, so it does not hold the worker back.
        if (!task.poisoned() && *task) return Hold{std::string(tasks::task_label((*task)->key))};
    }
    if (activity.interactive_summaries.load() > 0 || context_.llm.interactive->any())
        return Hold{"Recent activity"};
    const std::uint64_t last = activity.last_interactive_summary_ms.load();
    const std::uint64_t now = unix_ms(clock_.now());
    // Zero means that no request has been noted yet. A clock set back would make the difference
    // wrap around, so it counts as 0 elapsed, which is still recent. With last at 10000 and now at
    // 12000, 2000 ms have passed and the hold lasts until 15000.
    if (last != 0 && (now > last ? now - last : 0) < kRecentActivityMs) {
        return Hold{"Recent activity",
                    timefmt::from_unix_ms(static_cast<std::int64_t>(last + kRecentActivityMs))};
    }
    return std::nullopt;
}

PassEnd SummaryWorker::hold(const std::string& reason, bool clear_folder_counters,
                            std::optional<timefmt::TimePoint> until) {
    publish_reason(reason, clear_folder_counters);
    return {.held_back = true, .hold_until = until};
}

void SummaryWorker::publish_reason(const std::string& reason, bool clear_folder_counters) {
    // A held worker may be woken many times by changes that do not free it; the same reason is
    // then not broadcast again.
    if (last_reason_ == reason) return;
    last_reason_ = reason;
    publish([&](BackgroundSummaryState& record) {
        record.current.reset();
        record.current_folder_path.reset();
        if (clear_folder_counters) {
            record.current_folder_done = 0;
            record.current_folder_total = 0;
        }
        record.pause_reason = reason;
    });
}

void SummaryWorker::publish_idle() {
    // Forgotten because the record's reason is cleared below; otherwise the next hold for the same
    // reason would go unpublished.
    last_reason_.reset();
    db::Database& db = *context_.db;
    const std::uint64_t needing = count_or_zero(db.count_files_needing_summary());
    const std::uint64_t summarized = count_or_zero(db.count_summarized_files());
    publish([&](BackgroundSummaryState& record) {
        record.current.reset();
        record.current_folder_path.reset();
        record.pause_reason.reset();
        record.current_folder_done = 0;
        record.current_folder_total = 0;
        record.done = summarized;
        record.total = summarized + needing;
    });
}

PassEnd SummaryWorker::pass() {
    db::Database& db = *context_.db;
    BackgroundSummaryState flags;
    {
        auto record = context_.state->lock();
        // Works on a copy, so the record is not locked while the gate, the queries and the
        // generation run.
        flags = *record;
    }
    // Switched off, the worker publishes no reason and waits without a due time; turning summaries
    // on announces a change that wakes it.
    if (!flags.enabled) return {.held_back = true};
    // The stop is tested before the pause and also clears the folder counters, which a pause
    // keeps.
    if (flags.stopped_by_user) return hold("Stopped by you", true);
    if (flags.paused_by_user) return hold("Paused by you", false);
    if (auto held = gate()) return hold(held->reason, false, held->until);

    auto folders = db::list_summary_folders(db);
    if (!folders) {
        log::warn(kLogTarget,
                  "background_summary: pick folder failed: " + folders.error().message());
        return {.rest = kQueryBackoff};
    }
    // Takes the first folder in list order that still has files to summarise, so one folder is
    // finished before the next begins. A folder whose count fails is passed over.
    const auto chosen = std::ranges::find_if(*folders, [&](const std::string& folder) {
        auto count = db.count_folder_files_needing_summary(folder);
        return count && *count > 0;
    });
    if (chosen == folders->end()) {
        publish_idle();
        return {.rest = kIdleRest};
    }

    auto file = db::next_file_needing_summary(db, *chosen);
    if (!file) {
        log::warn(kLogTarget, fmt::format("background_summary: find_next in {} failed: {}", *chosen,
                                          file.error().message()));
        return {.rest = kQueryBackoff};
    }
    // The folder's last waiting file can vanish between the count and this query. The empty
    // PassEnd makes the next pass choose again after kPassSleep.
    if (!*file) return {};
    return summarize(*chosen, (*file)->id, (*file)->path);
}

PassEnd SummaryWorker::summarize(const std::string& folder, std::int64_t file_id,
                                 const std::string& path) {
    db::Database& db = *context_.db;
    const std::string name = display_name(path);
    // The reason is cleared from the record here, so the memory of it goes too and a later hold
    // for the same reason is published again.
    last_reason_.reset();
    publish([&](BackgroundSummaryState& record) {
        record.current_folder_path = folder;
        record.current = name;
        record.pause_reason.reset();
    });

    const auto started = clock_.monotonic();
    // The pass waits here until the generation ends. The switches are not read again before the
    // next pass.
    const auto outcome = generator_->summarize_file(file_id);
    const auto elapsed = std::chrono::duration_cast<milliseconds>(clock_.monotonic() - started);

    // Counted afresh from the database instead of adding one, since the generation may have failed
    // and other work may have changed the files meanwhile.
    const std::uint64_t summarized = count_or_zero(db.count_summarized_files());
    const std::uint64_t needing = count_or_zero(db.count_files_needing_summary());
    const std::uint64_t folder_summarized =
        count_or_zero(db::count_folder_summarized_files(db, folder));
    const std::uint64_t folder_needing =
        count_or_zero(db.count_folder_files_needing_summary(folder));
    publish([&](BackgroundSummaryState& record) {
        record.done = summarized;
        record.total = summarized + needing;
        record.current_folder_done = folder_summarized;
        record.current_folder_total = folder_summarized + folder_needing;
    });

    if (!outcome) {
        const SummaryError& error = outcome.error();
        switch (error.kind) {
            // The file's status is left alone, so a later pass can pick it again.
            case SummaryFailure::cancelled:
                log::debug(kLogTarget, fmt::format("background_summary: {} cancelled mid-stream "
                                                   "(interactive summarize stole the LLM)",
                                                   name));
                break;
            case SummaryFailure::model_unavailable:
                // Not the file's fault: it stays available, and the worker waits
                // before it asks for the model again.
                (void)db.set_summary_status(file_id, "available");
                log::warn(kLogTarget,
                          "background_summary: language model unavailable: " + error.text);
                publish_reason("AI model unavailable: " + error.text, false);
                // Not marked as held back, so the loop sleeps for the whole backoff and a change
                // notice does not shorten it.
                return {.rest = options_.model_unavailable_backoff};
            case SummaryFailure::generation_failed:
                (void)db.set_summary_status(file_id, "failed");
                log::warn(kLogTarget,
                          fmt::format("background_summary: failed to summarise {}: {} — marked "
                                      "failed (retry next launch)",
                                      name, error.text));
                break;
        }
    }
    // Rests about as long as the work took, within bounds: 200 ms of work gives 500 ms, 2 s gives
    // 2 s, and 20 s gives 3 s. The loop adds kPassSleep to that.
    return {.rest = std::clamp(elapsed, kMinRest, kMaxRest)};
}

void run_background_summary_worker(SummaryWorker& worker, Clock& clock,
                                   const runtime::CancelFlag& stop) {
    worker.start();
    if (!clock.sleep_for(kPassSleep, stop)) return;
    while (true) {
        const PassEnd end = worker.pass();
        // A hold waits for the wake signal or its due time, whereas a rest is a plain sleep that
        // only the stop flag can cut short. Either one returning false ends the loop.
        const bool go_on = end.held_back
                               ? clock.wait_until(end.hold_until, worker.wake_signal(), stop)
                               : clock.sleep_for(end.rest + kPassSleep, stop);
        if (!go_on) return;
    }
}

}  // namespace app_lib::background_summary
