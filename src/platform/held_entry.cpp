/*
 * Opens the folder of a path, proves which folder it got, and then examines or renames one entry
 * through that descriptor. HeldEntry::open builds the object in steps: descriptor, real path,
 * comparison of the two, and only then the value handed out. After that the descriptor and the
 * name do the work, while the stored folder path serves callers and messages.
 */
#include "platform/held_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "lib/utf8.h"

namespace app_lib::platform {
namespace {

std::string system_error(int error) {
    return std::strerror(error);
}

// Inode numbers are unique only within one device, so both numbers must agree.
bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

Result<std::filesystem::path> descriptor_path(int fd) {
    const std::string link = fmt::format("/proc/self/fd/{}", fd);
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length < 0) return fail("cannot read {}: {}", link, system_error(errno));
    // readlink cuts a long path without an error and adds no terminator. A completely filled
    // buffer may therefore be a cut path and is refused, which leaves 4095 bytes as the longest
    // accepted.
    if (static_cast<std::size_t>(length) == buffer.size()) return fail("folder path is too long");
    return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length)));
}

Result<HeldEntry> HeldEntry::open(const std::filesystem::path& path) {
    // A path with a trailing slash, such as /a/b/, has an empty file name and is refused below.
    const std::string name = path.filename().string();
    if (!path.is_absolute() || name.empty() || name == "." || name == "..")
        return fail("not the path of an entry: {}", utf8::path_to_display(path));
    const std::filesystem::path parent = path.parent_path();
    // Links on the way are followed: the real path read back below tells
    // where the folder held lies, and callers check that.
    const int fd = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return fail("cannot open the folder {}: {}", utf8::path_to_display(parent),
                    system_error(errno));
    }
    // From here the entry owns the descriptor, so each early return below closes it.
    HeldEntry entry(fd, {}, name);
    auto real = descriptor_path(fd);
    if (!real) return fail(real.error());
    // The name read back must still lead to the folder held: a folder
    // deleted or moved meanwhile is named otherwise, or leads elsewhere.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0 || ::lstat(real->c_str(), &named) != 0 || !same_file(held, named)) {
        return fail("the folder {} moved while it was opened", utf8::path_to_display(parent));
    }
    entry.folder_ = std::move(*real);
    return entry;
}

HeldEntry::HeldEntry(HeldEntry&& other) noexcept
    : folder_fd_(std::exchange(other.folder_fd_, -1)),
      folder_(std::move(other.folder_)),
      name_(std::move(other.name_)) {}

HeldEntry::~HeldEntry() {
    if (folder_fd_ >= 0) ::close(folder_fd_);
}

Result<std::optional<struct stat>> HeldEntry::status() const {
    struct stat found {};
    if (::fstatat(folder_fd_, name_.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0) return found;
    // Absence is an answer, not a failure; other errors leave the question open and are reported
    // as such.
    if (errno == ENOENT) return std::optional<struct stat>();
    return fail("cannot examine {}: {}", utf8::path_to_display(real_path()), system_error(errno));
}

Result<bool> HeldEntry::rename_to(std::string_view new_name) const {
    // `new_name` has to be a bare file name, since the system call would follow a slash in it to
    // another folder.
    return rename_no_replace_at(folder_fd_, name_, folder_fd_, std::string(new_name));
}

Result<bool> rename_no_replace_at(int from_folder, const std::string& from, int to_folder,
                                  const std::string& to) {
    // Both ways of renaming report through this, so an existing target reads as false whichever
    // one was used.
    const auto outcome = [](int error) -> Result<bool> {
        if (error == EEXIST) return false;
        return fail(system_error(error));
    };
    if (::renameat2(from_folder, from.c_str(), to_folder, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Saved at once, because later calls may overwrite errno.
    const int error = errno;
    if (error != EINVAL && error != ENOSYS) return outcome(error);
    // File systems without the flag: a hard link is created only where nothing exists.
    if (::linkat(from_folder, from.c_str(), to_folder, to.c_str(), 0) != 0) return outcome(errno);
    // Until this succeeds the file has both names. If it fails, the new name is removed again, and
    // the first error is kept because that removal may set errno itself.
    if (::unlinkat(from_folder, from.c_str(), 0) != 0) {
        const int unlink_error = errno;
        ::unlinkat(to_folder, to.c_str(), 0);
        return outcome(unlink_error);
    }
    return true;
}

}  // namespace app_lib::platform
