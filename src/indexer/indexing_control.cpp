/*
 * Keeps the indexing position as a pause bit and the current run's cancel flag, both under one
 * mutex, with a cancelled flag outranking the bit. Moving the switch changes them under the lock,
 * then wakes pause waiters and announces the move once the lock is released.
 */
#include "indexer/indexing_control.h"

#include <utility>

#include "lib/blocking_check.h"

namespace app_lib::indexer {

IndexingControl IndexingSwitch::load() const {
    std::lock_guard lock(mutex_);
    if (stop_.is_cancelled()) return IndexingControl::stop;
    return paused_ ? IndexingControl::pause : IndexingControl::run;
}

void IndexingSwitch::store(IndexingControl position) {
    {
        std::lock_guard lock(mutex_);
        paused_ = position == IndexingControl::pause;
        if (position == IndexingControl::stop) {
            stop_.cancel();
        } else {
            renew_if_stopped();
        }
    }
    changed_.notify_all();
    changes_.announce();
}

void IndexingSwitch::stop_and_requeue() {
    {
        std::lock_guard lock(mutex_);
        requeue_ = true;
        paused_ = false;
        stop_.cancel();
    }
    changed_.notify_all();
    changes_.announce();
}

void IndexingSwitch::clear_stop() {
    // A change nobody waits for: no wake-up.
    std::lock_guard lock(mutex_);
    renew_if_stopped();
}

bool IndexingSwitch::take_requeue() {
    std::lock_guard lock(mutex_);
    return std::exchange(requeue_, false);
}

bool IndexingSwitch::requeue_asked() const {
    std::lock_guard lock(mutex_);
    return requeue_;
}

runtime::CancelFlag IndexingSwitch::stop_flag() const {
    std::lock_guard lock(mutex_);
    return stop_;
}

bool IndexingSwitch::wait_while_paused(const runtime::CancelFlag& stop) const {
    runtime::expect_blocking_wait("waiting out a pause of indexing");
    std::unique_lock lock(mutex_);
    // The token is that of the caller's own flag, so a cancel still ends this wait after the
    // switch has gone on to a fresh flag.
    changed_.wait(lock, stop.token(), [&] { return !paused_; });
    return !stop.is_cancelled();
}

void IndexingSwitch::renew_if_stopped() {
    // Replaced, not reset: copies taken through stop_flag stay cancelled. The caller holds mutex_.
    if (stop_.is_cancelled()) stop_ = runtime::CancelFlag();
}

}  // namespace app_lib::indexer
