/*
 * Saves searches to the history in the background. record() puts a search into a shared queue and
 * spawns a drain() task when none is running; that task takes the whole queue as one batch, writes
 * it, and repeats until it finds the queue empty. The queue's mutex guards the entries, the
 * writing flag and the dropped count. Its batch lock is held across a whole write, so
 * without_pending() can wait one out. Code that needs both locks takes batch before mutex.
 */
#include "db/search_history_writer.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "lib/log.h"
#include "lib/time.h"
#include "lib/utf8.h"

namespace app_lib::db {
namespace {

constexpr std::string_view kTarget = "app_lib::db";

}  // namespace

SearchHistoryWriter::SearchHistoryWriter(std::shared_ptr<Database> db, runtime::Runtime& runtime,
                                         HistoryWriterOptions options)
    : db_(std::move(db)), runtime_(runtime), options_(options) {}

void SearchHistoryWriter::record(SearchRecord search) {
    search.query = std::string(utf8::trim_whitespace(search.query));
    if (search.query.empty()) return;
    search.searched_at = timefmt::now_rfc3339_utc();
    {
        std::lock_guard lock(queue_->mutex);
        auto& searches = queue_->searches;
        // Erasing comes before the size check, so a repeated query in a full queue frees its own
        // place and costs no other search.
        std::erase_if(searches,
                      [&](const SearchRecord& queued) { return queued.query == search.query; });
        if (searches.size() >= options_.queued_searches) {
            searches.pop_front();
            ++queue_->dropped;
        }
        searches.push_back(std::move(search));
        // Set under the lock drain() holds when it clears the flag, so a queued search is either
        // seen by the running task or starts a new one.
        if (std::exchange(queue_->writing, true)) return;
    }
    // The task shares ownership of the queue and database and never touches `this`, so it may
    // outlive the writer.
    runtime_.spawn([queue = queue_, db = db_, interval = options_.batch_interval] {
        drain(queue, db, interval);
    });
}

void SearchHistoryWriter::drain(std::shared_ptr<Queue> queue, std::shared_ptr<Database> db,
                                std::chrono::milliseconds interval) {
    auto next_batch = std::chrono::steady_clock::now();
    while (true) {
        std::this_thread::sleep_until(next_batch);
        std::lock_guard batch_lock(queue->batch);
        std::vector<SearchRecord> batch;
        std::uint64_t dropped = 0;
        {
            std::lock_guard lock(queue->mutex);
            if (queue->searches.empty()) {
                queue->writing = false;
                return;
            }
            batch.assign(std::make_move_iterator(queue->searches.begin()),
                         std::make_move_iterator(queue->searches.end()));
            queue->searches.clear();
            dropped = std::exchange(queue->dropped, 0);
        }
        if (dropped > 0) {
            log::warn(kTarget, "Searches left out of the history while it could not keep up",
                      {{"searches", std::to_string(dropped)}});
        }
        // Counted from before the write: at 100 ms, a 30 ms write leaves about 70 ms of sleep.
        next_batch = std::chrono::steady_clock::now() + interval;
        // History is a convenience: a batch that cannot be written is dropped.
        if (auto written = db->record_search_history(batch); !written) {
            log::warn(
                kTarget, "Failed to record search history",
                {{"searches", std::to_string(batch.size())}, {"error", written.error().message()}});
        }
    }
}

Status SearchHistoryWriter::without_pending(const std::function<Status()>& work) {
    // Not recursive: `work` must not call without_pending() on the same writer.
    std::lock_guard batch_lock(queue_->batch);
    {
        std::lock_guard lock(queue_->mutex);
        queue_->searches.clear();
    }
    return work();
}

}  // namespace app_lib::db
