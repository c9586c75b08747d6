/*
 * Turns progress and watcher records into JSON, reads progress back, and works out the rates and
 * remaining times they carry. Estimates are computed as doubles or floats and pass through
 * saturating_u64, so that odd measurements end as a plain number. Folder-run figures come from the
 * median of recent file times, sweep figures from the average since the start. report_progress
 * hands each record to the shared LastProgress, whose mutex guards the copy that other threads
 * read.
 */
#include "indexer/records.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "lib/record_json.h"

namespace app_lib::indexer {
namespace {

using record_json::optional_value;

}  // namespace

std::uint64_t saturating_u64(double value) {
    // Written as a negation so that NaN, which fails every comparison, also gives 0.
    if (!(value > 0.0)) return 0;
    // The bound is 2^64, the first double past the range; casting it or anything larger would be
    // undefined. Below it the cast drops the fraction, so 2.9 gives 2.
    if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

std::uint64_t run_seconds_left(std::optional<std::uint64_t> reading_secs, double chunks_left,
                               std::optional<double> chunks_per_second) {
    if (!reading_secs) return 0;
    // Asked before the rate, so that a run with no chunks waiting has an estimate even when no
    // batch has been timed.
    if (!(chunks_left > 0)) return *reading_secs;
    if (!chunks_per_second || !(*chunks_per_second > 0)) return 0;
    // With 30 s of reading left and 400 chunks at 8 per second, embedding needs 50 s, so the
    // result is 50.
    return std::max(*reading_secs, saturating_u64(chunks_left / *chunks_per_second));
}

json::OrderedJson to_json(const IndexingProgress& progress) {
    return {
        {"stage", progress.stage},
        {"files_found", progress.files_found},
        {"files_processed", progress.files_processed},
        {"files_total", progress.files_total},
        {"chunks_created", progress.chunks_created},
        {"embeddings_created", progress.embeddings_created},
        {"current_file", optional_value(progress.current_file)},
        {"error", optional_value(progress.error)},
        {"files_per_second", record_json::f32_number(progress.files_per_second)},
        {"estimated_remaining_secs", progress.estimated_remaining_secs},
    };
}

// The keys must stay the ones to_json writes: a field renamed in one has to be renamed in the
// other. Errors of single fields are not looked at one by one; finish() is asked once, before the
// record is returned.
Result<IndexingProgress> deserialize_indexing_progress(std::string_view text) {
    auto value = json::parse_strict(text);
    if (!value) return std::unexpected(value.error());
    IndexingProgress progress;
    record_json::RecordReader reader(*value, "IndexingProgress", 10);
    reader.field("stage", progress.stage);
    reader.field("files_found", progress.files_found);
    reader.field("files_processed", progress.files_processed);
    reader.field("files_total", progress.files_total);
    reader.field("chunks_created", progress.chunks_created);
    reader.field("embeddings_created", progress.embeddings_created);
    reader.field("current_file", progress.current_file);
    reader.field("error", progress.error);
    reader.field("files_per_second", progress.files_per_second);
    reader.field("estimated_remaining_secs", progress.estimated_remaining_secs);
    if (auto done = reader.finish(); !done) return std::unexpected(done.error());
    return progress;
}

IndexingProgress sweep_progress(std::uint64_t total, std::uint64_t processed,
                                std::optional<std::string> current_file,
                                std::chrono::steady_clock::time_point start,
                                std::chrono::steady_clock::time_point now) {
    // A `now` earlier than `start` counts as no time passed, which keeps the rate from going
    // negative.
    auto since = std::max(now - start, std::chrono::steady_clock::duration::zero());
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(since);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - whole);
    float elapsed = static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;

    // The floor of a millisecond avoids a division by zero when a record is made right at the
    // start.
    float rate = static_cast<float>(processed) / std::max(elapsed, 0.001f);
    std::uint64_t estimate = 0;
    // The first test keeps the rate above zero, the second keeps the unsigned subtraction from
    // wrapping. With 10 of 40 files done in 5 s, the rate is 2 and the estimate 15 s.
    if (processed > 0 && processed < total) {
        estimate = saturating_u64(std::round(static_cast<float>(total - processed) / rate));
    }
    return IndexingProgress{
        .stage = "sweeping",
        .files_found = total,
        .files_processed = processed,
        .files_total = total,
        .current_file = std::move(current_file),
        .files_per_second = rate,
        .estimated_remaining_secs = estimate,
    };
}

void FileTimeWindow::add(double seconds) {
    times_.push_back(seconds);
    if (times_.size() > kCapacity) times_.pop_front();
}

// `min_count` must be at least 1, since an empty window has no middle element to read. A median of
// zero counts as unknown, so callers can divide by the result.
std::optional<double> FileTimeWindow::median(std::size_t min_count) const {
    if (times_.size() < min_count) return std::nullopt;
    // Sorted in a copy, because times_ has to keep its order of arrival for add() to drop the
    // oldest.
    std::vector<double> sorted(times_.begin(), times_.end());
    auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    if (!(*middle > 0.0)) return std::nullopt;
    return *middle;
}

Throughput FileTimeWindow::extracting(std::uint64_t files_found,
                                      std::uint64_t files_processed) const {
    auto m = median(20);
    if (!m) return {};
    // Subtracted as doubles, so that more files processed than found gives a negative number,
    // which saturates to 0, instead of wrapping. A median of 0.5 s with 60 files left gives 2
    // files per second and 30 s.
    double left = static_cast<double>(files_found) - static_cast<double>(files_processed);
    return {static_cast<float>(1.0 / *m), saturating_u64(left * *m)};
}

float FileTimeWindow::embedding_rate() const {
    auto m = median(5);
    return m ? static_cast<float>(1.0 / *m) : 0.0f;
}

void LastProgress::store(const IndexingProgress& progress) {
    std::lock_guard lock(mutex_);
    latest_ = progress;
}

std::optional<IndexingProgress> LastProgress::get() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

void LastProgress::clear() {
    std::lock_guard lock(mutex_);
    latest_.reset();
}

void report_progress(const ProgressReporter& reporter, IndexingProgress record) {
    // LastProgress has released its lock by the time the broadcast runs, so a receiver may read
    // the stored record and finds this one there.
    if (reporter.last_progress) reporter.last_progress->store(record);
    if (reporter.broadcast) reporter.broadcast(record);
}

json::OrderedJson to_json(const WatcherEvent& event) {
    return {
        {"event_type", event.event_type},
        {"path", optional_value(event.path)},
        {"files_processed", event.files_processed},
    };
}

}  // namespace app_lib::indexer
