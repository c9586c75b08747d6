/*
 * Takes an exclusive flock by polling: the file is opened first, then a non-blocking attempt
 * repeats until it succeeds, fails for a reason other than contention, or runs out of time. The
 * open descriptor is the lock, so moving the object hands the lock on and destroying it gives the
 * lock up.
 */
#include "hub/file_lock.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/file_io.h"

namespace app_lib::hub {

Result<std::optional<FileLock>> FileLock::acquire(const std::filesystem::path& path,
                                                  std::chrono::milliseconds wait) {
    // flock has no timed wait, so a held lock is tried again a few times a second.
    constexpr std::chrono::milliseconds kRetry{50};
    if (auto created = platform::create_private_directories(path.parent_path()); !created) {
        return fail(created.error());
    }
    // From here the object owns the descriptor, so the error and timeout returns below close it
    // too.
    FileLock lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.fd_ < 0) {
        return fail("cannot open lock file {}: {}", path.string(), std::strerror(errno));
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (::flock(lock.fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            return fail("cannot lock {}: {}", path.string(), std::strerror(errno));
        }
        const auto now = std::chrono::steady_clock::now();
        // Checked after an attempt, so a `wait` of zero still tries once.
        if (now >= deadline) return std::nullopt;
        // With 20 ms left it sleeps 20 ms, not 50, and tries a last time at the deadline.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kRetry, deadline - now));
    }
    return lock;
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) {
    // Otherwise both destructors would close the same descriptor number.
    other.fd_ = -1;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the lock
}

}  // namespace app_lib::hub
