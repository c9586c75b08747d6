// How background indexing obeys the user between its steps (the files of a
// folder run, the batches of the vector fill): the indexing switch, read at
// every step (a pause waits, a stop of the run's flag ends the work), and the
// active hours, asked at most every 30 seconds (outside them the work waits
// until they open). Each wait is preceded by a save, reported as
// `indexing-progress` and logged, and wakes at once when the switch moves,
// the hours are edited or the flag is cancelled.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "db/database.h"
#include "indexer/active_hours.h"
#include "indexer/indexing_control.h"
#include "lib/runtime.h"

namespace app_lib::indexer {

class RunControl {
  public:
    struct Hooks {
        std::function<void()> save;  // what was done, before every wait
        // A record of where the work stands, under `stage`.
        std::function<void(std::string stage, std::optional<std::string> current_file)> report;
        std::function<std::string()> at;  // where the work stands, for the log: "12/40"
    };

    // `folder`: whose own active hours apply; none: the global hours. `stop`:
    // the flag the work took from `control` when it began. A wait that ends
    // reports `working_stage`.
    RunControl(db::Database& db, std::optional<std::string> folder, const IndexingSwitch& control,
               runtime::CancelFlag stop, std::string working_stage, Hooks hooks);

    // Before a step: false once the user stopped the work, seen now or during a wait.
    bool go_on();
    // Whether the work was stopped, without waiting or reporting.
    bool stopped() const { return stop_.is_cancelled(); }
    // Whether the user paused or stopped the work, which has not yet heard
    // it at a step (or is waiting): it starts nothing new meanwhile.
    bool holding() const { return stopped() || control_.load() != IndexingControl::run; }

  private:
    bool obey_control();
    bool wait_while_paused();
    bool obey_active_hours();
    // Until the hours let the work go on; false once stopped.
    bool wait_for_active_hours();
    HoursNow hours_now() const;

    db::Database& db_;
    const std::optional<std::string> folder_;
    const IndexingSwitch& control_;
    const runtime::CancelFlag stop_;
    const std::string working_stage_;
    const Hooks hooks_;
    std::optional<std::chrono::steady_clock::time_point> hours_checked_;
};

}  // namespace app_lib::indexer
