// A fresh folder under the system temp folder, removed with everything in it;
// or an existing folder, left in place, for state that outlives one process.
#pragma once

#include <filesystem>

namespace app_lib::test {

class TempDir {
  public:
    TempDir();
    explicit TempDir(std::filesystem::path kept) : path_(std::move(kept)), owned_(false) {}
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    bool owned_ = true;
};

}  // namespace app_lib::test
