#include "indexer/run_control.h"

#include "indexer/active_hours.h"
#include "lib/log.h"

namespace app_lib::indexer {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kTarget = "app_lib::indexer";
constexpr auto kActiveHoursCacheTime = std::chrono::seconds(30);

}  // namespace

RunControl::RunControl(db::Database& db, std::optional<std::string> folder,
                       const IndexingSwitch& control, runtime::CancelFlag stop,
                       std::chrono::milliseconds outside_hours_retry, std::string working_stage,
                       Hooks hooks)
    : db_(db),
      folder_(std::move(folder)),
      control_(control),
      stop_(std::move(stop)),
      outside_hours_retry_(outside_hours_retry),
      working_stage_(std::move(working_stage)),
      hooks_(std::move(hooks)) {}

bool RunControl::go_on() {
    return obey_control() && obey_active_hours();
}

bool RunControl::obey_control() {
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

bool RunControl::within_hours() {
    return folder_ ? is_within_active_hours(db_, *folder_) : is_within_global_active_hours(db_);
}

bool RunControl::obey_active_hours() {
    const auto now = Clock::now();
    if (hours_checked_ && now - *hours_checked_ < kActiveHoursCacheTime) return true;
    hours_checked_ = now;
    if (within_hours()) return true;

    log::info(kTarget, fmt::format("Indexing paused at {} (outside active hours)", hooks_.at()));
    hooks_.save();
    hooks_.report("paused", "Outside active hours");
    while (true) {
        // Waits the retry time, but hears a stop at once.
        if (!stop_.wait_for(outside_hours_retry_)) return false;
        if (control_.load() == IndexingControl::pause && !wait_while_paused()) return false;
        if (within_hours()) break;
    }
    hours_checked_ = Clock::now();
    hooks_.report(working_stage_, "Resuming — back in active hours");
    return true;
}

}  // namespace app_lib::indexer
