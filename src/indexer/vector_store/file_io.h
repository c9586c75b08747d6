// Whole-file reads and crash-safe whole-file writes for the vector files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "lib/error.h"

namespace app_lib::indexer::vector_store {

// A byte buffer that is not zero-filled first: vector files run to gigabytes
// and are overwritten entirely right after allocation.
class ByteBuffer {
  public:
    explicit ByteBuffer(std::size_t size)
        : data_(std::make_unique_for_overwrite<std::uint8_t[]>(size)), size_(size) {}

    std::span<std::uint8_t> bytes() { return {data_.get(), size_}; }
    std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }

  private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_;
};

Result<ByteBuffer> read_whole_file(const std::filesystem::path& path);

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

}  // namespace app_lib::indexer::vector_store
