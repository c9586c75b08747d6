// Whole-file reads, and crash-safe whole-file writes that never damage the
// file they replace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "lib/error.h"

namespace app_lib::platform {

// All bytes of a file, or the system's I/O error naming the path. The buffer
// is not zero-filled first: vector files run to gigabytes.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// The name a write goes to before it replaces its target.
std::filesystem::path temporary_path_for(const std::filesystem::path& path);

// A file written beside its target and put in its place only by commit():
// the data is flushed to disk, then renamed over the target, so that a crash
// or a failed write leaves the old file whole. Dropped without a commit, the
// temporary file is removed.
class DurableFile {
  public:
    static Result<DurableFile> create(const std::filesystem::path& path);
    DurableFile(DurableFile&& other) noexcept;
    DurableFile& operator=(DurableFile&&) = delete;
    ~DurableFile();

    Status write(std::span<const std::uint8_t> bytes);
    Status commit();

  private:
    DurableFile(std::filesystem::path path, int fd);
    void abandon();

    std::filesystem::path path_;
    std::filesystem::path temporary_;
    int fd_;
};

}  // namespace app_lib::platform
