// Records of the indexing pipeline that reach the user interface: the progress
// record of `indexing-progress` (with its reader, its reporter and the rules of
// its throughput figures) and the payload of `watcher-event`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/json.h"

namespace app_lib::indexer {

struct IndexingProgress {
    std::string stage;
    std::uint64_t files_found = 0;
    std::uint64_t files_processed = 0;
    std::uint64_t files_total = 0;
    std::uint64_t chunks_created = 0;
    std::uint64_t embeddings_created = 0;
    std::optional<std::string> current_file = std::nullopt;
    std::optional<std::string> error = std::nullopt;
    float files_per_second = 0.0f;
    std::uint64_t estimated_remaining_secs = 0;  // 0 when there is no estimate

    friend bool operator==(const IndexingProgress&, const IndexingProgress&) = default;
};

json::OrderedJson to_json(const IndexingProgress& progress);
// Reads the whole text of one `indexing-progress` payload.
Result<IndexingProgress> deserialize_indexing_progress(std::string_view text);

// The record a folder sweep reports: stage "sweeping", with the rate and the
// remaining time measured from `start`.
IndexingProgress sweep_progress(
    std::uint64_t total, std::uint64_t processed, std::optional<std::string> current_file,
    std::chrono::steady_clock::time_point start,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Whole seconds (or counts) of a measured value: negative and undefined
// values give 0, values past the range its maximum.
std::uint64_t saturating_u64(double value);

struct Throughput {
    float files_per_second = 0.0f;
    std::uint64_t estimated_remaining_secs = 0;
};

// The time a folder run has left, reading its files and embedding their
// chunks side by side: the longer of the two. 0 while either is unknown:
// `reading_secs` before enough files were read, `chunks_per_second` before
// the first batch while chunks wait for vectors.
std::uint64_t run_seconds_left(std::optional<std::uint64_t> reading_secs, double chunks_left,
                               std::optional<double> chunks_per_second);

// The processing times of the last 50 files of a folder run, from which its
// progress records take their throughput.
class FileTimeWindow {
  public:
    static constexpr std::size_t kCapacity = 50;

    void add(double seconds);
    // For "extracting" records: from the median once 20 times are held.
    Throughput extracting(std::uint64_t files_found, std::uint64_t files_processed) const;
    // For "embedding" records: the rate from the median once 5 times are held.
    float embedding_rate() const;

  private:
    // The element at index n/2 of the sorted times (the upper middle for even n).
    std::optional<double> median(std::size_t min_count) const;

    std::deque<double> times_;
};

// The newest record a folder run reported, which commands re-send under a new stage.
class LastProgress {
  public:
    void store(const IndexingProgress& progress);
    std::optional<IndexingProgress> get() const;
    void clear();

  private:
    mutable std::mutex mutex_;
    std::optional<IndexingProgress> latest_;
};

// What a folder run hands to its embedding step: where records are broadcast
// (as `indexing-progress` to all windows) and where the newest one is kept.
struct ProgressReporter {
    std::function<void(const IndexingProgress&)> broadcast;
    std::shared_ptr<LastProgress> last_progress;
};

// Keeps a copy of the record, then broadcasts it.
void report_progress(const ProgressReporter& reporter, IndexingProgress record);

// Payload of `watcher-event`.
struct WatcherEvent {
    std::string event_type;  // "reindexing" when a batch starts, "reindexed" when it is done
    std::optional<std::string> path = std::nullopt;
    std::uint64_t files_processed = 0;
};

json::OrderedJson to_json(const WatcherEvent& event);

}  // namespace app_lib::indexer
