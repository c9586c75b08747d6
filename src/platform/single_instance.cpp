#include "platform/single_instance.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace app_lib::platform {

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) close(fd_);
}

Result<InstanceLock> InstanceLock::acquire(const std::filesystem::path& data_dir) {
    const auto path = data_dir / "quillstone.lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail("open {}: {}", path.string(), std::strerror(errno));
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK) return fail("Quillstone is already running");
        return fail("lock {}: {}", path.string(), std::strerror(error));
    }
    return InstanceLock(fd);
}

}  // namespace app_lib::platform
