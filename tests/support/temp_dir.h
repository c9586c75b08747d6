// A fresh folder under the system temp folder, removed with everything in it.
#pragma once

#include <filesystem>

namespace app_lib::test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace app_lib::test
