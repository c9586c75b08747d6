// One running program per user and data folder: the program holds an
// exclusive lock on `quillstone.lock` in the data folder for its lifetime.
// The system drops the lock when the process ends, however it ends, and an
// exec (restart) gives it up too.
#pragma once

#include <filesystem>

#include "lib/error.h"

namespace app_lib::platform {

class InstanceLock {
  public:
    InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    InstanceLock& operator=(InstanceLock&&) = delete;
    ~InstanceLock();

    // Fails with "Quillstone is already running" when another process holds it.
    static Result<InstanceLock> acquire(const std::filesystem::path& data_dir);

  private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace app_lib::platform
