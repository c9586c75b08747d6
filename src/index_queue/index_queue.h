// The index queue: the in-memory list of folders waiting for the queue
// worker, one at a time, with the worker's wake-up signal. Commands, the
// start-up resumption and the schedule loop add folders; the worker takes
// them; the sweep and the summary worker ask about it. Every change the user
// interface must see is broadcast as `index-queue-state` with the whole list.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/event_sink.h"
#include "lib/json.h"
#include "lib/runtime.h"

namespace app_lib::index_queue {

struct IndexQueueItem {
    std::string path;    // as the caller gave it; compared byte for byte
    std::string name;    // its final component, else the whole path
    std::string status;  // "pending" or "active"
    std::uint64_t queued_at_ms = 0;
    std::optional<std::uint64_t> scheduled_at_ms;  // not taken before this time

    friend bool operator==(const IndexQueueItem&, const IndexQueueItem&) = default;
};

json::OrderedJson to_json(const IndexQueueItem& item);
// The payload of `index-queue-state`: every entry in queue order.
json::OrderedJson to_json(const std::vector<IndexQueueItem>& items);

// The name shown for a queued folder: "/a/Reports/" is "Reports", "/" is "/".
std::string folder_display_name(std::string_view path);

class IndexQueue {
  public:
    // Picks the pending entry to start from the whole list, under the lock.
    using Chooser = std::function<std::optional<std::size_t>(const std::vector<IndexQueueItem>&)>;
    // Reads the list under the lock; what it writes elsewhere (the indexing
    // control) is thereby ordered with the worker's take of an entry.
    using Inspector = std::function<void(const std::vector<IndexQueueItem>&)>;

    // Operations that change the list broadcast it through `events` (a failed
    // emission is dropped), after the lock is released.

    // Appends a pending entry unless the path is queued already, then wakes
    // the worker. Returns the entry's 1-based position, the active entry counted.
    std::size_t enqueue_folder(EventSink& events, std::string path,
                               std::optional<std::uint64_t> scheduled_at_ms = std::nullopt);
    // Removes the path's pending entry; false (and no event) when it has none.
    bool dequeue_folder(EventSink& events, std::string_view path);
    // Keeps only the active entry; `before` sees the list first, in the same hold.
    void clear_pending(EventSink& events, const Inspector& before = {});
    void finish_active_entry(EventSink& events, std::string_view path);
    // The active entry becomes pending again at its place.
    void requeue_active_entry(EventSink& events, std::string_view path);
    // Moves the path's pending entry, unchanged, in front of the other pending
    // ones and wakes the worker; false (no event, no wake-up) when it has none.
    bool promote(EventSink& events, std::string_view path);
    // Active entries, then the pending ones named in `new_order`, then the
    // remaining pending ones in their order.
    void reorder(EventSink& events, const std::vector<std::string>& new_order);
    // Marks the chosen pending entry active and returns it; broadcasts only then.
    std::optional<IndexQueueItem> take(EventSink& events, const Chooser& choose);

    std::vector<IndexQueueItem> current() const;
    void inspect(const Inspector& inspector) const;
    bool is_folder_queued(std::string_view path) const;
    bool is_empty() const;
    // Waits until `done` holds for the list (tested at once and after every
    // change), at most until `deadline`; false when the time ran out.
    using Condition = std::function<bool(const std::vector<IndexQueueItem>&)>;
    bool wait_until(const Condition& done, std::chrono::steady_clock::time_point deadline) const;
    // Waits until `done` holds, as long as it takes; false, early, once `stop` is set.
    bool wait(const Condition& done, const runtime::CancelFlag& stop) const;

    // Wakes the worker; several wake-ups before it waits count as one.
    void wake() { notify_.notify_one(); }
    runtime::Notify& wake_signal() { return notify_; }
    // Announced after every change of the list.
    const runtime::ChangeNotice& changes() const { return changes_; }

  private:
    // Runs `change` under the lock; broadcasts the list when it returns true.
    template <typename Change>
    bool change(EventSink& events, Change&& change);
    // Tells the waits of the change that was just made.
    void changed();

    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;  // after every change of the list
    std::vector<IndexQueueItem> entries_;
    runtime::Notify notify_;
    runtime::ChangeNotice changes_;
};

}  // namespace app_lib::index_queue
