// What a folder run could not put in the index, and why: the files whose text
// could not be extracted, the files whose rows could not be written, and the
// vectors that did not reach their file. Kept by the folder run (folder_run.h)
// and by a watcher batch for their log lines, the error line of their
// progress records, and how they end: a run or a batch that could not store
// everything leaves its folder not complete, and one that failed for want of
// room is tried again once the disk has some.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"

namespace app_lib::indexer {

// Whether a failure was the disk, or the user's quota on it, having no room:
// SQLite's "database or disk is full" or the system's ENOSPC or EDQUOT.
bool is_disk_full(std::string_view error);

// The cause of a failure as the user reads it: "the disk is full" for a full
// disk, else the error itself.
std::string failure_cause(std::string_view error);

class RunFailures {
  public:
    void unreadable(const std::string& path_text);
    void not_stored(const std::string& path_text, std::string_view error);
    // The outcome of the run's latest save of the vector files: only the last
    // one counts, since each save writes whatever the ones before it missed.
    void vectors_saved(const Status& saved);

    // Files or vectors that a later run must store again.
    bool anything_not_stored() const { return not_stored_.count > 0 || vectors_not_saved_; }
    // Every such failure was the disk having no room.
    bool only_for_want_of_room() const;

    // The progress record's error line, naming the first few files; none
    // while nothing failed.
    std::optional<std::string> summary() const;
    // For the run's last log line: "2 failed to extract, 3 not stored (the disk is full)".
    std::string counts() const;

  private:
    struct Files {
        std::uint64_t count = 0;
        std::vector<std::string> named;  // the first few
        void add(const std::string& path_text);
        std::string list() const;
    };

    Files unreadable_;
    Files not_stored_;
    std::optional<std::string> store_cause_;        // of the first file not stored
    bool stores_failed_otherwise_ = false;          // a file not stored for a cause other than room
    std::optional<std::string> vectors_not_saved_;  // the last save's error
};

}  // namespace app_lib::indexer
