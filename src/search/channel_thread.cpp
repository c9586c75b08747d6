/*
 * Hands jobs from callers to one worker thread through a single slot: post waits until the slot is
 * empty and fills it, and the worker empties it, wakes the waiting posters and runs the job with
 * the lock released.
 */
#include "search/channel_thread.h"

#include <utility>

namespace app_lib::search {

ChannelThread::ChannelThread() : thread_([this] { work(); }) {}

ChannelThread::~ChannelThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void ChannelThread::post(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    // One job at a time: a caller's earlier job must be taken first.
    wake_.wait(lock, [&] { return !pending_; });
    pending_ = std::move(job);
    lock.unlock();
    wake_.notify_all();
}

void ChannelThread::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || pending_; });
            // A job left in the slot is still run after the stop.
            if (!pending_) return;
            job = std::exchange(pending_, nullptr);
        }
        wake_.notify_all();
        job();
    }
}

}  // namespace app_lib::search
