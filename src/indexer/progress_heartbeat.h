// Keeps word coming while background indexing works in silence (a long
// extraction, a batch being embedded, the walk of a large tree): every record
// of the work goes through here, and once `every` passes without one, the
// newest record of a working stage ("discovering", "extracting", "embedding")
// is sent again, its time left counted down, as long as the work may go on.
// After a pause or a stop nothing is repeated. Used by the folder run and the
// vector fill, on a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>

#include "indexer/records.h"

namespace app_lib::indexer {

// The stages of work under way, as opposed to a pause or an end.
bool is_working_stage(std::string_view stage);

class ProgressHeartbeat {
  public:
    using Send = std::function<void(const IndexingProgress&)>;

    // `send` gets every record, from the caller's thread or this one's, one at
    // a time; `working` says whether the work may go on (no pause, no stop).
    ProgressHeartbeat(Send send, std::function<bool()> working,
                      std::chrono::milliseconds every = std::chrono::seconds(2));
    ~ProgressHeartbeat();
    ProgressHeartbeat(const ProgressHeartbeat&) = delete;
    ProgressHeartbeat& operator=(const ProgressHeartbeat&) = delete;

    void report(IndexingProgress record);

  private:
    using Clock = std::chrono::steady_clock;
    void run(std::stop_token stop);
    void repeat();  // under mutex_

    const Send send_;
    const std::function<bool()> working_;
    const std::chrono::milliseconds every_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::optional<IndexingProgress> latest_;
    Clock::time_point latest_at_{};  // when the work reported it
    Clock::time_point sent_at_{};    // when a record last went out
    std::jthread thread_;            // last: it goes first
};

}  // namespace app_lib::indexer
