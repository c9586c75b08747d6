#include "indexer/indexing_control.h"

#include "lib/blocking_check.h"

namespace app_lib::indexer {

void IndexingSwitch::store(IndexingControl position) {
    {
        std::lock_guard lock(mutex_);
        position_.store(position);
    }
    changed_.notify_all();
}

void IndexingSwitch::stop_and_requeue() {
    {
        std::lock_guard lock(mutex_);
        requeue_.store(true);
        position_.store(IndexingControl::stop);
    }
    changed_.notify_all();
}

void IndexingSwitch::clear_stop() {
    // A change nobody waits for: no lock, no wake-up.
    IndexingControl stop = IndexingControl::stop;
    position_.compare_exchange_strong(stop, IndexingControl::run);
}

bool IndexingSwitch::take_requeue() {
    return requeue_.exchange(false);
}

IndexingControl IndexingSwitch::wait_while_paused() const {
    runtime::expect_blocking_wait("waiting out a pause of indexing");
    std::unique_lock lock(mutex_);
    IndexingControl position = IndexingControl::pause;
    changed_.wait(lock, [&] { return (position = load()) != IndexingControl::pause; });
    return position;
}

bool IndexingSwitch::wait_unless_stopped(std::chrono::steady_clock::time_point deadline) const {
    runtime::expect_blocking_wait("waiting on the indexing switch");
    std::unique_lock lock(mutex_);
    return !changed_.wait_until(lock, deadline, [&] { return load() == IndexingControl::stop; });
}

}  // namespace app_lib::indexer
