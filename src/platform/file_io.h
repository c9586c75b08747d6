// The file access of the core: whole-file reads, files read piece by piece,
// crash-safe whole-file writes that never damage the file they replace, and
// the owner-only modes of what the data folder holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace app_lib::platform {

// All bytes of a file, or the system's I/O error naming the path. The buffer
// is not zero-filled first: vector files run to gigabytes.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// A regular file read front to back in pieces of the caller's choosing, so
// that large files go straight to where their bytes are wanted.
class SequentialFile {
  public:
    static Result<SequentialFile> open(const std::filesystem::path& path);
    // The file `path` names itself: a link in its name is not followed, and
    // what was opened must be at `path` once links are resolved, so that a
    // folder on the way swapped for a link meanwhile leads to nothing else.
    static Result<SequentialFile> open_exactly(const std::filesystem::path& path);
    SequentialFile(SequentialFile&& other) noexcept;
    SequentialFile& operator=(SequentialFile&&) = delete;
    ~SequentialFile();

    // The size when opened.
    std::uint64_t size() const { return size_; }
    // Fills `out` from the current position on; fails with "unexpected end of
    // file" when fewer bytes remain.
    Status read(std::span<std::uint8_t> out);
    // Fills `out` from `offset` on without moving the current position.
    Status read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
    // For a reader that takes the file from here (a stream of the desktop's).
    int descriptor() const { return fd_; }

  private:
    static Result<SequentialFile> of_descriptor(const std::filesystem::path& path, int fd);
    SequentialFile(std::filesystem::path path, int fd, std::uint64_t size)
        : path_(std::move(path)), fd_(fd), size_(size) {}

    std::filesystem::path path_;
    int fd_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
};

// A file read anywhere from any thread and written only at its end, by one
// writer at a time; what a crash cuts short is the end only.
class AppendFile {
  public:
    static Result<AppendFile> open(const std::filesystem::path& path);
    AppendFile(AppendFile&& other) noexcept;
    AppendFile& operator=(AppendFile&&) = delete;
    ~AppendFile();

    // The size when opened, and what was appended since.
    std::uint64_t size() const { return size_; }
    // Fills `out` from `offset` on; fails with "unexpected end of file" past the end.
    Status read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
    Status append(std::span<const std::uint8_t> bytes);

  private:
    AppendFile(std::filesystem::path path, int fd, std::uint64_t size)
        : path_(std::move(path)), fd_(fd), size_(size) {}

    std::filesystem::path path_;
    int fd_;
    std::uint64_t size_;
};

// A file written under a temporary name of its own beside its target (so that
// two writers of one target never share it) and put in the target's place only
// by commit(): the data is flushed to disk, then renamed over the target, so
// that a crash or a failed write leaves the old file whole. Dropped without a
// commit, the temporary file is removed. The writer holds an exclusive lock
// (flock) on its temporary file until then, so that a program starting
// meanwhile can tell one that is being written from one a crash left.
class DurableFile {
  public:
    // The temporary files of `path` are named "<file name>.tmp-" and six characters.
    static Result<DurableFile> create(const std::filesystem::path& path);
    DurableFile(DurableFile&& other) noexcept;
    DurableFile& operator=(DurableFile&&) = delete;
    ~DurableFile();

    Status write(std::span<const std::uint8_t> bytes);
    Status commit();

  private:
    DurableFile(std::filesystem::path path, std::filesystem::path temporary, int fd)
        : path_(std::move(path)), temporary_(std::move(temporary)), fd_(fd) {}
    void abandon();

    std::filesystem::path path_;
    std::filesystem::path temporary_;
    int fd_;
};

// Replaces the whole content of `path` through a DurableFile, creating its
// folder (private) first when missing.
// Removes the temporary files of `path` that a writer left when its program
// ended before commit (a crash, a kill): those last written before `before`
// that no writer, of this program or another, holds locked. Answers how many
// went.
std::size_t remove_abandoned_temporaries(const std::filesystem::path& path,
                                         std::filesystem::file_time_type before);

Status write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Removes the file and every file beside it named after it: its name and a
// dot, then anything (a journal, the temporary files of writes cut short, copies set
// aside), whoever holds them. Answers how many went.
std::size_t remove_file_and_namesakes(const std::filesystem::path& path);

// Private files and folders: readable by their owner only (0600, folders
// 0700). DurableFile's files are private from the start.

// Creates the folder and its missing parents; the folders it creates are private.
Status create_private_directories(const std::filesystem::path& path);
// Creates an empty private file when nothing is at `path`; leaves what is there.
Status create_private_file(const std::filesystem::path& path);
// Takes the group's and others' permissions off the file or folder, when it
// exists and is no link.
Status make_private(const std::filesystem::path& path);

// The bytes an unprivileged writer may still put on the file system that holds `path`.
Result<std::uint64_t> available_disk_bytes(const std::filesystem::path& path);

}  // namespace app_lib::platform
