// An exclusive advisory lock on a file (flock), held for the life of the object.
// It serialises downloads of one blob between threads and between processes; the
// kernel drops it when a process dies, so a crash never leaves the cache locked.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "lib/error.h"

namespace app_lib::hub {

class FileLock {
  public:
    // Creates the lock file and its folders when missing and waits for the
    // lock at most `wait`: nothing when another holder kept it that long.
    static Result<std::optional<FileLock>> acquire(const std::filesystem::path& path,
                                                   std::chrono::milliseconds wait);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    ~FileLock();

  private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace app_lib::hub
