// An entry of a folder that is acted on through the folder held open, so that
// the folder a caller checks is the folder its actions change. The folder is
// opened once, its real path is read back from the kernel (and proved to be
// the very folder held) for the caller to check, and every action names the
// entry relative to it and never follows a link in the entry's own name.
// Swapping a folder on the way for a link after the check leads nowhere
// else: the held folder stays the one that was checked. Used by the file
// actions (trash, rename) and the trash.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace app_lib::platform {

class HeldEntry {
  public:
    // The entry `path` names: absolute, without "." or ".." parts, with a
    // file name. Fails when its folder cannot be opened as a folder.
    static Result<HeldEntry> open(const std::filesystem::path& path);
    HeldEntry(HeldEntry&& other) noexcept;
    HeldEntry& operator=(HeldEntry&&) = delete;
    ~HeldEntry();

    // The held folder's real path, links resolved, as the kernel names it.
    const std::filesystem::path& folder() const { return folder_; }
    const std::string& name() const { return name_; }
    std::filesystem::path real_path() const { return folder_ / name_; }
    int folder_fd() const { return folder_fd_; }

    // The entry itself (a link as a link); none when nothing is there.
    Result<std::optional<struct stat>> status() const;
    // Renames the entry within its folder. True once renamed; false, with
    // nothing changed, when something exists at `new_name` (also one that
    // appears between a caller's check and the rename).
    Result<bool> rename_to(std::string_view new_name) const;

  private:
    HeldEntry(int folder_fd, std::filesystem::path folder, std::string name)
        : folder_fd_(folder_fd), folder_(std::move(folder)), name_(std::move(name)) {}

    int folder_fd_;
    std::filesystem::path folder_;
    std::string name_;
};

// The path the kernel names for an open descriptor (links resolved).
Result<std::filesystem::path> descriptor_path(int fd);

// Renames `from` in the folder `from_folder` to `to` in `to_folder` (both
// folder descriptors) unless something exists at `to`: true once renamed,
// false with nothing changed when the target exists, the system's error
// otherwise. On a file system without the kernel's no-replace rename, a file
// is linked and unlinked instead.
Result<bool> rename_no_replace_at(int from_folder, const std::string& from, int to_folder,
                                  const std::string& to);

}  // namespace app_lib::platform
