/*
 * Stands in for the desktop's launcher and trash. The launcher turns requests into lines of text
 * under a mutex and starts no program; the trash really moves entries, into numbered names in its
 * own folder. Public switches let a test choose which requests fail.
 */
#include "support/fake_desktop.h"

#include <fcntl.h>

#include <fmt/format.h>

namespace app_lib::test {

Status RecordingLauncher::open_with_default(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    // Recorded before the failure is answered, so a failed open still shows in calls(); a PDF
    // request without a viewer leaves no line.
    calls_.push_back("open " + path.string());
    if (open_fails) return fail("no handler");
    return {};
}

Status RecordingLauncher::open_pdf_at_page(const std::filesystem::path& path, std::int64_t page) {
    if (!has_pdf_viewer) return fail("no PDF viewer could be started");
    std::lock_guard lock(mutex_);
    calls_.push_back(fmt::format("pdf {} {}", page, path.string()));
    return {};
}

Status RecordingLauncher::reveal(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    calls_.push_back("reveal " + path.string());
    return {};
}

std::vector<std::string> RecordingLauncher::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

FolderTrash::FolderTrash(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
}

Status FolderTrash::move_to_trash(const platform::HeldEntry& entry) {
    if (refused.contains(entry.real_path())) return fail("trash refused");
    // The source is named relative to the held folder's descriptor, not by its full path. Targets
    // are "1", "2" and so on, so entries of the same name do not collide; a failed move uses up
    // its number too.
    auto moved = platform::rename_no_replace_at(entry.folder_fd(), entry.name(), AT_FDCWD,
                                                (folder_ / std::to_string(++moved_)).string());
    if (!moved) return fail(moved.error());
    if (!*moved) return fail("trash slot taken");
    return {};
}

}  // namespace app_lib::test
