/*
 * Keeps the queued folders in one vector behind one mutex and tells others whenever it changes. An
 * entry enters as pending, `take` makes it active, and it then leaves through
 * `finish_active_entry` or turns pending again through `requeue_active_entry`. Mutating methods
 * edit the vector and copy it in one hold of the lock, then release it before they wake the waits,
 * announce the change and emit the copy. Callbacks given to the queue run under that lock, which
 * is not recursive, so they must not call its locking methods.
 */
#include "index_queue/index_queue.h"

#include <algorithm>
#include <iterator>

#include "lib/time.h"

namespace app_lib::index_queue {
namespace {

constexpr std::string_view kPending = "pending";
constexpr std::string_view kActive = "active";

// A clock set before 1970 gives 0 here; converted unclamped, the negative value would wrap to a
// huge unsigned time.
std::uint64_t now_ms() {
    return std::uint64_t(std::max<std::int64_t>(0, timefmt::now_unix_ms()));
}

}  // namespace

json::OrderedJson to_json(const IndexQueueItem& item) {
    // An unscheduled entry still carries the key, with null as its value.
    json::OrderedJson scheduled = nullptr;
    if (item.scheduled_at_ms) scheduled = *item.scheduled_at_ms;
    return {{"path", item.path},
            {"name", item.name},
            {"status", item.status},
            {"queued_at_ms", item.queued_at_ms},
            {"scheduled_at_ms", std::move(scheduled)}};
}

json::OrderedJson to_json(const std::vector<IndexQueueItem>& items) {
    json::OrderedJson list = json::OrderedJson::array();
    for (const IndexQueueItem& item : items) list.push_back(to_json(item));
    return list;
}

std::string folder_display_name(std::string_view path) {
    std::string_view trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    // "/a/Reports/" is trimmed to "/a/Reports", whose last slash is at 2, leaving "Reports". "/"
    // is never trimmed away; its last part is empty, so the whole path is returned, as it is for
    // "/a/..".
    const std::size_t slash = trimmed.rfind('/');
    std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    if (last.empty() || last == ".." || last == "/") return std::string(path);
    return std::string(last);
}

// Called after the lock is released, so that a woken wait can take the mutex at once. No wake-up
// is lost, because the list itself was changed under the mutex that the waits test it with.
void IndexQueue::changed() {
    changed_.notify_all();
    changes_.announce();
}

// A callback that returns false must leave the list as it was, since nobody is told then. The copy
// is made in the same hold as the edit, so the event shows the list this change produced.
template <typename Change>
bool IndexQueue::change(EventSink& events, Change&& change) {
    std::vector<IndexQueueItem> copy;
    {
        std::lock_guard lock(mutex_);
        if (!change(entries_)) return false;
        copy = entries_;
    }
    changed();
    (void)events.emit("index-queue-state", to_json(copy));
    return true;
}

std::size_t IndexQueue::enqueue_folder(EventSink& events, std::string path,
                                       std::optional<std::uint64_t> scheduled_at_ms) {
    std::vector<IndexQueueItem> copy;
    {
        std::lock_guard lock(mutex_);
        auto queued = std::ranges::find(entries_, path, &IndexQueueItem::path);
        // A second request for a queued path gets the existing position, index 0 being 1. Its
        // schedule is ignored, and there is no event or wake-up.
        if (queued != entries_.end()) return std::size_t(queued - entries_.begin()) + 1;
        // Derived before `path` is moved into the entry.
        std::string name = folder_display_name(path);
        entries_.push_back(
            {std::move(path), std::move(name), std::string(kPending), now_ms(), scheduled_at_ms});
        copy = entries_;
    }
    changed();
    wake();
    (void)events.emit("index-queue-state", to_json(copy));
    // The new entry is last, so the size is its position. It is read from the copy because
    // `entries_` may have changed since the unlock.
    return copy.size();
}

bool IndexQueue::dequeue_folder(EventSink& events, std::string_view path) {
    return change(events, [&](std::vector<IndexQueueItem>& entries) {
        auto found = std::ranges::find_if(entries, [&](const IndexQueueItem& item) {
            // A folder already being worked on does not match, so it stays and the caller gets
            // false.
            return item.path == path && item.status == kPending;
        });
        if (found == entries.end()) return false;
        entries.erase(found);
        return true;
    });
}

void IndexQueue::clear_pending(EventSink& events, const Inspector& before) {
    change(events, [&](std::vector<IndexQueueItem>& entries) {
        if (before) before(entries);
        std::erase_if(entries, [](const IndexQueueItem& item) { return item.status != kActive; });
        // Broadcasts even when nothing was pending.
        return true;
    });
}

// Only the active entry goes: a pending one of the same path would stay. The list is broadcast
// even when none matched.
void IndexQueue::finish_active_entry(EventSink& events, std::string_view path) {
    change(events, [&](std::vector<IndexQueueItem>& entries) {
        std::erase_if(entries, [&](const IndexQueueItem& item) {
            return item.path == path && item.status == kActive;
        });
        return true;
    });
}

void IndexQueue::requeue_active_entry(EventSink& events, std::string_view path) {
    change(events, [&](std::vector<IndexQueueItem>& entries) {
        auto found = std::ranges::find_if(entries, [&](const IndexQueueItem& item) {
            return item.path == path && item.status == kActive;
        });
        if (found != entries.end()) {
            found->status = kPending;
            // The queueing time starts anew, while the place and any scheduled time are kept.
            found->queued_at_ms = now_ms();
        }
        return true;
    });
}

bool IndexQueue::promote(EventSink& events, std::string_view path) {
    std::vector<IndexQueueItem> copy;
    {
        std::lock_guard lock(mutex_);
        auto is_pending = [](const IndexQueueItem& item) { return item.status == kPending; };
        auto found = std::ranges::find_if(entries_, [&](const IndexQueueItem& item) {
            return item.path == path && is_pending(item);
        });
        if (found == entries_.end()) return false;
        IndexQueueItem promoted = std::move(*found);
        entries_.erase(found);
        // The entry is erased before the place is searched, as erasing invalidates later
        // iterators. With A active and B, C pending, promoting C leaves A, B and then gives A, C,
        // B. With no other pending entry it goes to the end.
        entries_.insert(std::ranges::find_if(entries_, is_pending), std::move(promoted));
        copy = entries_;
    }
    changed();
    wake();
    (void)events.emit("index-queue-state", to_json(copy));
    return true;
}

// With A active and B, C, D pending, the order {D, B} gives A, D, B, C. Paths that are unknown or
// named twice have no effect.
void IndexQueue::reorder(EventSink& events, const std::vector<std::string>& new_order) {
    change(events, [&](std::vector<IndexQueueItem>& entries) {
        std::vector<IndexQueueItem> ordered;
        ordered.reserve(entries.size());
        std::vector<bool> placed(entries.size(), false);
        auto place = [&](std::size_t i) {
            ordered.push_back(std::move(entries[i]));
            placed[i] = true;
        };
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].status == kActive) place(i);
        }
        for (const std::string& path : new_order) {
            for (std::size_t i = 0; i < entries.size(); ++i) {
                // `placed` is tested first, because a placed entry has been moved from and its
                // fields no longer count.
                if (!placed[i] && entries[i].status == kPending && entries[i].path == path) {
                    place(i);
                    break;
                }
            }
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!placed[i]) place(i);
        }
        entries = std::move(ordered);
        return true;
    });
}

std::optional<IndexQueueItem> IndexQueue::take(EventSink& events, const Chooser& choose) {
    std::optional<IndexQueueItem> taken;
    change(events, [&](std::vector<IndexQueueItem>& entries) {
        auto chosen = choose(entries);
        // A choice out of range or not pending is refused like no choice at all, leaving the list
        // unchanged.
        if (!chosen || *chosen >= entries.size() || entries[*chosen].status != kPending)
            return false;
        entries[*chosen].status = kActive;
        // Copied after the status was set, so the caller's item reads "active".
        taken = entries[*chosen];
        return true;
    });
    return taken;
}

// A snapshot: the queue may have moved on by the time the caller reads it. Use `inspect` where the
// list must hold still.
std::vector<IndexQueueItem> IndexQueue::current() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void IndexQueue::inspect(const Inspector& inspector) const {
    std::lock_guard lock(mutex_);
    inspector(entries_);
}

// The active entry counts as queued too.
bool IndexQueue::is_folder_queued(std::string_view path) const {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(entries_, [&](const auto& item) { return item.path == path; });
}

// False also while the last folder is being worked on, since its entry stays until it is finished.
bool IndexQueue::is_empty() const {
    std::lock_guard lock(mutex_);
    return entries_.empty();
}

bool IndexQueue::wait_until(const Condition& done,
                            std::chrono::steady_clock::time_point deadline) const {
    runtime::expect_blocking_wait("IndexQueue::wait_until");
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return done(entries_); });
}

bool IndexQueue::wait(const Condition& done, const runtime::CancelFlag& stop) const {
    runtime::expect_blocking_wait("IndexQueue::wait");
    std::unique_lock lock(mutex_);
    // After a stop the condition is tested once more, so the result can still be true if it holds
    // by then.
    return changed_.wait(lock, stop.token(), [&] { return done(entries_); });
}

}  // namespace app_lib::index_queue
