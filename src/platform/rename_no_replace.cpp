/*
 * Moves a file to a free name in one kernel step where renameat2 supports that, and otherwise by
 * making a hard link and then removing the old name.
 */
#include "platform/rename_no_replace.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace app_lib::platform {
namespace {

Result<bool> outcome(int result, int error) {
    if (result == 0) return true;
    if (error == EEXIST) return false;
    return fail(std::strerror(error));
}

}  // namespace

Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS) return outcome(-1, error);
    // File systems without the flag: a hard link is created only where nothing exists.
    if (::link(from.c_str(), to.c_str()) != 0) return outcome(-1, errno);
    // The new name is taken back if the old one cannot be removed, and the first error is kept
    // because that second unlink may overwrite errno.
    if (::unlink(from.c_str()) != 0) {
        const int unlink_error = errno;
        ::unlink(to.c_str());
        return outcome(-1, unlink_error);
    }
    return true;
}

}  // namespace app_lib::platform
