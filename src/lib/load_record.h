// How the loads of one model went: whether one is under way and why the last
// one failed, for status readers that must not wait for a load (the pages'
// model list, the chat). A model loaded on demand also keeps its server from
// being asked on every use while it fails: after a failure the next load
// waits a pause that doubles with each failure in a row, up to the longest
// pause, unless allow_retry() ends it (the user asked for the download).
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace app_lib {

class LoadRecord {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Now = std::function<TimePoint()>;

    // No pause: a failed load may run again at once.
    struct Pause {
        std::chrono::milliseconds first{0};
        std::chrono::milliseconds longest{0};
    };

    LoadRecord();
    explicit LoadRecord(Pause pause, Now now = {});

    // One load, counted as under way from its making until end(); one that
    // ends without end() (an exception) counts as failed. Loads may overlap.
    class Attempt {
      public:
        explicit Attempt(LoadRecord& record);
        ~Attempt();
        Attempt(const Attempt&) = delete;
        Attempt& operator=(const Attempt&) = delete;
        // The reason it failed, or none.
        void end(std::optional<std::string> failure);

      private:
        LoadRecord* record_;
    };
    // The next load may start at once; the last failure stays known.
    void allow_retry();
    // No load ran, for `reason` ("Not loaded: …"); the next load forgets it.
    void skip(std::string reason);

    // The last failure's reason while its pause runs; none when a load may start.
    std::optional<std::string> refusal() const;

    struct Snapshot {
        bool loading = false;
        std::optional<std::string> failure;  // of the last load that ended
        std::optional<std::string> skipped;  // why no load ran
    };
    Snapshot snapshot() const;

  private:
    void started();
    void finished(std::optional<std::string> failure);

    const Pause pause_;
    const Now now_;
    mutable std::mutex mutex_;
    int running_ = 0;
    std::optional<std::string> failure_;
    std::optional<std::string> skipped_;
    int failures_in_a_row_ = 0;
    std::optional<TimePoint> retry_at_;
};

// The pause of a model loaded on demand whose download failed: long enough
// that a server out of reach is not asked on every use, short enough that
// one back online is found without a restart.
inline constexpr LoadRecord::Pause kModelDownloadRetryPause{std::chrono::seconds(30),
                                                            std::chrono::minutes(10)};

}  // namespace app_lib
