/*
 * Decides between two steps of background work whether it goes on, waits or ends. go_on() obeys
 * the switch first and the active hours second, and each wait follows the same order: save, report
 * "paused", block. Both the database and the switch are held by reference and must outlive the
 * object.
 */
#include "indexer/run_control.h"

#include "lib/clock.h"
#include "lib/log.h"

namespace app_lib::indexer {
namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr std::string_view kTarget = "app_lib::indexer";
constexpr auto kActiveHoursCacheTime = std::chrono::seconds(30);

}  // namespace

RunControl::RunControl(db::Database& db, std::optional<std::string> folder,
                       const IndexingSwitch& control, runtime::CancelFlag stop,
                       std::string working_stage, Hooks hooks)
    : db_(db),
      folder_(std::move(folder)),
      control_(control),
      stop_(std::move(stop)),
      working_stage_(std::move(working_stage)),
      hooks_(std::move(hooks)) {}

bool RunControl::go_on() {
    return obey_control() && obey_active_hours();
}

bool RunControl::obey_control() {
    // Asked before the pause, so that work both paused and stopped ends instead of waiting.
    if (stopped()) {
        log::info(kTarget, "Indexing stopped by user at " + hooks_.at());
        return false;
    }
    if (control_.load() == IndexingControl::pause) {
        log::info(kTarget, "Indexing paused at " + hooks_.at());
        hooks_.save();
        hooks_.report("paused", std::nullopt);
        return wait_while_paused();
    }
    return true;
}

bool RunControl::wait_while_paused() {
    if (!control_.wait_while_paused(stop_)) return false;
    hooks_.report(working_stage_, "Resuming...");
    return true;
}

HoursNow RunControl::hours_now() const {
    return indexer::hours_now(active_window(db_, folder_), system_clock());
}

bool RunControl::obey_active_hours() {
    const auto now = SteadyClock::now();
    // Within the cache time the last answer stands; it can only have been yes, because outside the
    // hours the work waits below until they open or it is stopped.
    if (hours_checked_ && now - *hours_checked_ < kActiveHoursCacheTime) return true;
    hours_checked_ = now;
    if (hours_now().within) return true;

    log::info(kTarget, fmt::format("Indexing paused at {} (outside active hours)", hooks_.at()));
    hooks_.save();
    hooks_.report("paused", "Outside active hours");
    if (!wait_for_active_hours()) return false;
    // Stamped again because the wait may have outlasted the cache time; the 30 seconds start from
    // the moment the hours were found open.
    hours_checked_ = SteadyClock::now();
    hooks_.report(working_stage_, "Resuming — back in active hours");
    return true;
}

bool RunControl::wait_for_active_hours() {
    // Declared before the subscription that uses it, so it is destroyed after it.
    runtime::Notify wake;
    // Followed before the hours are read, so that no edit falls between.
    const runtime::ChangeNotice::Subscription follow(control_.changes(), wake);
    // A wake need not mean that the hours have opened, as an edit or a switch change also ends the
    // wait, so they are read afresh each round. A pause set meanwhile is waited out here too, and
    // the hours are checked again after it.
    for (HoursNow hours = hours_now(); !hours.within; hours = hours_now()) {
        if (!system_clock().wait_until(hours.opens_at, wake, stop_)) return false;
        if (control_.load() == IndexingControl::pause && !wait_while_paused()) return false;
    }
    return true;
}

}  // namespace app_lib::indexer
