// The desktop as the file commands' tests see it: a launcher that records what
// it was asked to open (and can be told to fail), and a trash that is a plain
// folder of the test's own.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/file_launcher.h"

namespace app_lib::test {

class RecordingLauncher final : public platform::FileLauncher {
  public:
    Status open_with_default(const std::filesystem::path& path) override;
    Status open_pdf_at_page(const std::filesystem::path& path, std::int64_t page) override;
    Status reveal(const std::filesystem::path& path) override;

    // "open <path>", "pdf <page> <path>", "reveal <path>", in call order.
    std::vector<std::string> calls() const;

    bool has_pdf_viewer = true;
    bool open_fails = false;  // open_with_default answers "no handler"

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

class FolderTrash final : public platform::Trash {
  public:
    explicit FolderTrash(std::filesystem::path folder);
    // Moves the entry out of its held folder, as the desktop trash does.
    Status move_to_trash(const platform::HeldEntry& entry) override;

    const std::filesystem::path& folder() const { return folder_; }
    // Real paths that the trash refuses, as a full disk or a read-only mount would.
    std::set<std::filesystem::path> refused;

  private:
    std::filesystem::path folder_;
    int moved_ = 0;
};

}  // namespace app_lib::test
