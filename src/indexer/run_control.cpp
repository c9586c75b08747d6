#include "indexer/run_control.h"

#include "indexer/active_hours.h"
#include "lib/log.h"
#include "lib/runtime.h"

namespace app_lib::indexer {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view kTarget = "app_lib::indexer";
constexpr auto kPausePoll = milliseconds(100);
constexpr auto kActiveHoursCacheTime = std::chrono::seconds(30);

}  // namespace

RunControl::RunControl(db::Database& db, std::optional<std::string> folder,
                       const IndexingControlCell& control,
                       std::chrono::milliseconds outside_hours_retry, std::string working_stage,
                       Hooks hooks)
    : db_(db),
      folder_(std::move(folder)),
      control_(control),
      outside_hours_retry_(outside_hours_retry),
      working_stage_(std::move(working_stage)),
      hooks_(std::move(hooks)) {}

bool RunControl::go_on() {
    return obey_control() && obey_active_hours();
}

bool RunControl::obey_control() {
    switch (control_.load()) {
        case IndexingControl::stop:
            log::info(kTarget, "Indexing stopped by user at " + hooks_.at());
            return false;
        case IndexingControl::pause:
            log::info(kTarget, "Indexing paused at " + hooks_.at());
            hooks_.save();
            hooks_.report("paused", std::nullopt);
            return wait_while_paused();
        case IndexingControl::run:
            break;
    }
    return true;
}

bool RunControl::wait_while_paused() {
    while (true) {
        switch (control_.load()) {
            case IndexingControl::stop:
                return false;
            case IndexingControl::run:
                hooks_.report(working_stage_, "Resuming...");
                return true;
            case IndexingControl::pause:
                runtime::sleep_for(kPausePoll);
        }
    }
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
        const auto retry_at = Clock::now() + outside_hours_retry_;
        while (Clock::now() < retry_at && control_.load() != IndexingControl::stop) {
            runtime::sleep_for(std::min(
                kPausePoll, std::chrono::duration_cast<milliseconds>(retry_at - Clock::now())));
        }
        switch (control_.load()) {
            case IndexingControl::stop:
                return false;
            case IndexingControl::pause:
                if (!wait_while_paused()) return false;
                break;
            case IndexingControl::run:
                break;
        }
        if (within_hours()) break;
    }
    hours_checked_ = Clock::now();
    hooks_.report(working_stage_, "Resuming — back in active hours");
    return true;
}

}  // namespace app_lib::indexer
