// The shared indexing switch that commands, the tray and the app-mode switch
// write and background indexing obeys: a folder run and the vector fill
// between their steps (a pause waits, a stop ends the work), the sweep at a
// stop only. A stop cancels the current run's flag, which the work took when
// it began; the next run gets a fresh one. Pause waits wake at once when the
// switch moves or the run's flag is cancelled, and waits for the active hours
// when the switch moves or the hours are edited.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "lib/runtime.h"

namespace app_lib::indexer {

enum class IndexingControl : std::uint8_t { run = 0, pause = 1, stop = 2 };

class IndexingSwitch {
  public:
    explicit IndexingSwitch(IndexingControl position = IndexingControl::run) { store(position); }

    // Stop while the current run's flag is cancelled, else pause or run.
    IndexingControl load() const;
    // Run and pause give a stopped switch a fresh flag; the work that was
    // stopped stays stopped.
    void store(IndexingControl position);
    // A stop whose folder run goes back to the queue once it has ended (the
    // app mode left `active` under it).
    void stop_and_requeue();
    // A stop left from an earlier run gives way to a fresh flag; a pause stays.
    void clear_stop();
    // Whether the run that just ended is to be queued again; asks only once.
    bool take_requeue();
    bool requeue_asked() const;

    // The current run's flag, for work to take when it begins.
    runtime::CancelFlag stop_flag() const;
    // Waits while the switch reads pause; false, early, once `stop` is cancelled.
    // Never on an event-loop thread.
    bool wait_while_paused(const runtime::CancelFlag& stop) const;

    // The active hours were edited: work that waits for them looks again.
    void hours_changed() const { changes_.announce(); }
    // Announced after every move of the switch and every edit of the hours.
    const runtime::ChangeNotice& changes() const { return changes_; }

  private:
    void renew_if_stopped();

    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    runtime::ChangeNotice changes_;
    runtime::CancelFlag stop_;
    bool paused_ = false;
    bool requeue_ = false;
};

}  // namespace app_lib::indexer
