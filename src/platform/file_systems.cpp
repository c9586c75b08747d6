/*
 * Asks the system two things: which kind of file system a path lies on, through statfs, and where
 * the user's home folder is, through the environment and then the account database.
 */
#include "platform/file_systems.h"

#include <linux/magic.h>
#include <pwd.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace app_lib::platform {

bool on_pseudo_file_system(const std::filesystem::path& path) {
    static constexpr std::array<unsigned long, 12> kPseudo = {
        PROC_SUPER_MAGIC,    SYSFS_MAGIC,    DEVPTS_SUPER_MAGIC, CGROUP_SUPER_MAGIC,
        CGROUP2_SUPER_MAGIC, DEBUGFS_MAGIC,  SECURITYFS_MAGIC,   TRACEFS_MAGIC,
        BPF_FS_MAGIC,        PSTOREFS_MAGIC, EFIVARFS_MAGIC,     BINFMTFS_MAGIC};
    // A path that cannot be examined is judged by its parent, so /proc/x/y with neither part
    // present ends at /proc and gives true.
    for (std::filesystem::path at = path;; at = at.parent_path()) {
        struct statfs found {};
        if (::statfs(at.c_str(), &found) == 0)
            return std::ranges::count(kPseudo, static_cast<unsigned long>(found.f_type)) > 0;
        // The root and the empty path are their own parents; without this test the climb would not
        // end.
        if (at == at.parent_path()) return false;
    }
}

std::optional<std::filesystem::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home && std::filesystem::path(home).is_absolute())
        return std::filesystem::path(home);
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir)
        return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

}  // namespace app_lib::platform
