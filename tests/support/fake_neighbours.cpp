#include "support/fake_neighbours.h"

namespace app_lib::test {

void FakeSearchEngine::reset_query_embedder(indexer::embedder::EmbedderHandle embedder) {
    query_embedder = std::move(embedder);
}

void FakeSearchEngine::set_image_embedder(std::shared_ptr<indexer::ImageEmbedder> embedder) {
    image_embedder = std::move(embedder);
}

void FakeSearchEngine::install_search_snapshot(
    std::shared_ptr<const std::vector<db::ChunkRow>> chunks,
    std::shared_ptr<const std::vector<db::FileRow>>, std::uint64_t) {
    snapshot_chunks = chunks->size();
}

Result<app::KeywordIndexStats> FakeSearchEngine::build_keyword_index(
    std::shared_ptr<const std::vector<db::ChunkRow>> chunks, std::uint64_t) {
    keyword_index_chunks = chunks->size();
    return app::KeywordIndexStats{.documents = chunks->size()};
}

timefmt::TimePoint FakeClock::now() {
    std::lock_guard lock(mutex_);
    return timefmt::TimePoint(std::chrono::sys_days(std::chrono::year{2026} / 6 / 1) +
                              std::chrono::hours(12) + elapsed_);
}

std::int64_t FakeClock::local_minute_of_day() {
    std::lock_guard lock(mutex_);
    return local_minute_;
}

std::chrono::steady_clock::time_point FakeClock::monotonic() {
    std::lock_guard lock(mutex_);
    return std::chrono::steady_clock::time_point(elapsed_);
}

bool FakeClock::sleep_for(std::chrono::milliseconds duration, const runtime::CancelFlag& stop) {
    std::size_t count = 0;
    {
        std::lock_guard lock(mutex_);
        if (stop.is_cancelled() || sleeps_left <= 0) return false;
        --sleeps_left;
        sleeps_.push_back(duration);
        elapsed_ += duration;
        count = sleeps_.size();
    }
    if (on_sleep) on_sleep(count);
    return true;
}

void FakeClock::advance(std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex_);
    elapsed_ += duration;
}

std::vector<std::chrono::milliseconds> FakeClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

}  // namespace app_lib::test
