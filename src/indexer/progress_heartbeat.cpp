/*
 * Two threads share the newest record and its times under one mutex: report() sends a record and
 * notes when, and run() sleeps until one interval after the last send, then repeats it. Both
 * callbacks are called with that mutex held, so neither may call report() on the same object.
 */
#include "indexer/progress_heartbeat.h"

namespace app_lib::indexer {

bool is_working_stage(std::string_view stage) {
    return stage == "discovering" || stage == "extracting" || stage == "embedding";
}

ProgressHeartbeat::ProgressHeartbeat(Send send, std::function<bool()> working,
                                     std::chrono::milliseconds every)
    : send_(std::move(send)),
      working_(std::move(working)),
      every_(every),
      sent_at_(Clock::now()),
      thread_([this](std::stop_token stop) { run(stop); }) {}

ProgressHeartbeat::~ProgressHeartbeat() {
    thread_.request_stop();
}

void ProgressHeartbeat::report(IndexingProgress record) {
    std::lock_guard lock(mutex_);
    send_(record);
    latest_ = std::move(record);
    latest_at_ = sent_at_ = Clock::now();
}

void ProgressHeartbeat::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (true) {
        // A report meanwhile moves the time on.
        const Clock::time_point due = sent_at_ + every_;
        // report() does not notify, so a newer record is noticed only when the wait ends: with 2 s
        // between records and a report at 1.5 s, the wait ends at 2 s and starts again until 3.5
        // s.
        if (wake_.wait_until(lock, stop, due, [&] { return sent_at_ + every_ != due; })) continue;
        if (stop.stop_requested()) return;
        repeat();
    }
}

void ProgressHeartbeat::repeat() {
    const Clock::time_point now = Clock::now();
    // Set even when nothing is sent; otherwise the due time would stay in the past and run() would
    // spin.
    sent_at_ = now;
    const bool working = working_();
    if (!working || !latest_ || !is_working_stage(latest_->stage)) return;
    IndexingProgress record = *latest_;
    const auto waited =
        std::uint64_t(std::chrono::duration_cast<std::chrono::seconds>(now - latest_at_).count());
    // Counted from the work's own report, as latest_ keeps its first estimate: 10 s left reads 8
    // after 2 s and 6 after 4 s.
    record.estimated_remaining_secs =
        record.estimated_remaining_secs > waited ? record.estimated_remaining_secs - waited : 0;
    send_(record);
}

}  // namespace app_lib::indexer
