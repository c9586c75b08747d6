/*
 * Wraps POSIX file calls so that each failure comes back as an error naming the path and the
 * system's reason. Descriptors sit in a FileDescriptor while checks run and are then released into
 * the object that keeps them. Whole-file writes go through DurableFile in the order create, write,
 * commit, and the target changes only at the rename in commit. The lock taken in create is what
 * remove_abandoned_temporaries tests before it deletes a leftover.
 */
#include "platform/file_io.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "lib/utf8.h"
#include "platform/held_entry.h"

namespace app_lib::platform {
namespace {

// The error number is passed by value, so callers must read errno before any cleanup call that
// could overwrite it.
std::unexpected<Error> io_failure(std::string_view what, const std::filesystem::path& path,
                                  int error_number) {
    return fail("{} {}: {}", what, utf8::path_to_display(path),
                std::generic_category().message(error_number));
}

// Closes the descriptor when it goes out of scope.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor to a new owner; the -1 left behind keeps the destructor from closing it
    // a second time.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// Fills `out` from `offset` on, however many reads that takes.
Status read_fully_at(int fd, const std::filesystem::path& path, std::uint64_t offset,
                     std::span<std::uint8_t> out) {
    while (!out.empty()) {
        // pread leaves the descriptor's own position alone, so reads at different offsets do not
        // disturb each other. It may return less than asked: for 100 bytes at offset 40, a first
        // result of 60 leaves 40 bytes to read at offset 100.
        ssize_t got = ::pread(fd, out.data(), out.size(), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return io_failure("failed to read", path, errno);
        if (got == 0) {
            return fail("failed to read {}: unexpected end of file at byte {}",
                        utf8::path_to_display(path), offset);
        }
        out = out.subspan(static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
    }
    return {};
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return io_failure("failed to open", path, errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return io_failure("failed to read", path, errno);

    // Reads until the end, so files whose size the system does not know
    // (pipes, /proc) or that grew meanwhile come back whole.
    std::string bytes;
    std::size_t used = 0;
    // The one extra byte lets the end be seen without growing the buffer: a 10-byte file gets 11,
    // the first read returns 10 and the next, asking for 1, returns 0. A reported size of 0 starts
    // at 1 and doubles from there.
    std::size_t capacity = static_cast<std::size_t>(info.st_size) + 1;
    while (true) {
        int read_error = 0;
        bool at_end = false;
        // Growing keeps the bytes already read, and the returned count becomes the string's
        // length. Errors leave the callback through read_error because its return value can only
        // be a length.
        bytes.resize_and_overwrite(capacity, [&](char* data, std::size_t size) {
            while (used < size) {
                ssize_t got = ::read(file.get(), data + used, size - used);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) {
                    read_error = errno;
                    break;
                }
                if (got == 0) {
                    at_end = true;
                    break;
                }
                used += static_cast<std::size_t>(got);
            }
            return used;
        });
        if (read_error != 0) return io_failure("failed to read", path, read_error);
        if (at_end) return bytes;
        // Reached only when the buffer filled up before the end of the file was seen.
        capacity *= 2;
    }
}

Result<SequentialFile> SequentialFile::open(const std::filesystem::path& path) {
    return of_descriptor(path, ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// O_NOFOLLOW guards only the last name of the path, so the descriptor's real location is compared
// as well to catch links among the folders. The path must therefore be spelled just as
// descriptor_path reports it.
Result<SequentialFile> SequentialFile::open_exactly(const std::filesystem::path& path) {
    // Without blocking: a FIFO must not hold the open up (it is no regular file).
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) return io_failure("failed to open", path, errno);
    auto opened = descriptor_path(file.get());
    if (!opened) return fail(opened.error());
    if (*opened != path)
        return fail("failed to open {}: the path leads elsewhere", utf8::path_to_display(path));
    // Ownership passes to of_descriptor, which closes the descriptor if its own checks fail.
    return of_descriptor(path, file.release());
}

// Owns `fd` from the call on, even when it is -1. In that case errno must still be the one open()
// left, so nothing may run in between that changes it.
Result<SequentialFile> SequentialFile::of_descriptor(const std::filesystem::path& path, int fd) {
    FileDescriptor file(fd);
    if (!file.valid()) return io_failure("failed to open", path, errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return io_failure("failed to read", path, errno);
    if (!S_ISREG(info.st_mode))
        return fail("failed to read {}: not a regular file", utf8::path_to_display(path));
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return SequentialFile(path, file.release(), static_cast<std::uint64_t>(info.st_size));
}

// The source keeps -1, so its destructor closes nothing; the read position moves along with the
// descriptor.
SequentialFile::SequentialFile(SequentialFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      position_(other.position_) {}

SequentialFile::~SequentialFile() {
    if (fd_ >= 0) ::close(fd_);
}

Status SequentialFile::read(std::span<std::uint8_t> out) {
    // The position advances only after a complete read, so a failed read can be repeated from the
    // same place.
    if (auto done = read_at(position_, out); !done) return done;
    position_ += out.size();
    return {};
}

Status SequentialFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    return read_fully_at(fd_, path_, offset, out);
}

Result<AppendFile> AppendFile::open(const std::filesystem::path& path) {
    // There is no O_CREAT, so the file must exist already. Writes go to the offset in size_, not
    // to a position kept by the system.
    FileDescriptor file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!file.valid()) return io_failure("failed to open", path, errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return io_failure("failed to read", path, errno);
    if (!S_ISREG(info.st_mode))
        return fail("failed to read {}: not a regular file", utf8::path_to_display(path));
    return AppendFile(path, file.release(), static_cast<std::uint64_t>(info.st_size));
}

AppendFile::AppendFile(AppendFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

AppendFile::~AppendFile() {
    if (fd_ >= 0) ::close(fd_);
}

Status AppendFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    return read_fully_at(fd_, path_, offset, out);
}

Status AppendFile::append(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t put = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(size_));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return io_failure("failed to write", path_, errno);
        bytes = bytes.subspan(static_cast<std::size_t>(put));
        // size_ grows with each part written. If 60 of 100 bytes go in and the next write fails,
        // size() has risen by 60 and a later append continues after them.
        size_ += static_cast<std::uint64_t>(put);
    }
    return {};
}

Result<DurableFile> DurableFile::create(const std::filesystem::path& path) {
    // Being in the target's folder keeps both names on one file system, which rename() needs.
    // mkostemp overwrites the six X's in this buffer and creates the file with mode 0600.
    std::string temporary = path.string() + ".tmp-XXXXXX";
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return io_failure("failed to create", temporary, errno);
    // A new file no one else holds yet: the lock is always had.
    ::flock(fd, LOCK_EX | LOCK_NB);
    return DurableFile(path, std::move(temporary), fd);
}

DurableFile::DurableFile(DurableFile&& other) noexcept
    : path_(std::move(other.path_)), temporary_(std::move(other.temporary_)), fd_(other.fd_) {
    // Without this the moved-from object's destructor would close the descriptor and delete the
    // temporary file still being written.
    other.fd_ = -1;
}
DurableFile::~DurableFile() {
    abandon();
}

void DurableFile::abandon() {
    // An open descriptor is the mark of an unfinished write, so after a commit or a move this does
    // nothing.
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(temporary_.c_str());
}

// Loops over short writes. After a failure the temporary file may hold part of the data, so the
// caller must drop the object rather than commit it.
Status DurableFile::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return io_failure("failed to write", temporary_, errno);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

Status DurableFile::commit() {
    // The data has to reach the disk before the rename; otherwise a crash could leave the new name
    // on incomplete content. On failure the descriptor stays open, so the destructor still removes
    // the temporary file.
    if (::fsync(fd_) != 0) return io_failure("failed to flush", temporary_, errno);
    // close() may report a deferred write error of its own.
    int closed = ::close(fd_);
    // Set whatever close() answered, since the descriptor must not be closed again. From here on
    // the destructor leaves the temporary name alone.
    fd_ = -1;
    if (closed != 0 || ::rename(temporary_.c_str(), path_.c_str()) != 0) {
        // Saved first because unlink may change errno. A failed close() skips the rename, so the
        // old target stays in place.
        int error_number = errno;
        ::unlink(temporary_.c_str());
        return io_failure("failed to replace", path_, error_number);
    }
    // The rename itself is durable only once the folder's entry is on disk.
    std::filesystem::path folder = path_.parent_path().empty() ? "." : path_.parent_path();
    // A failure here is not reported: the new file is already in place under its name.
    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.valid()) ::fsync(directory.get());
    return {};
}

std::size_t remove_abandoned_temporaries(const std::filesystem::path& path,
                                         std::filesystem::file_time_type before) {
    constexpr std::size_t kUniqueCharacters = 6;  // mkostemp's "XXXXXX"
    const std::string prefix = path.filename().string() + ".tmp-";
    std::error_code error;
    std::filesystem::directory_iterator entries(path.parent_path(), error);
    if (error) return 0;
    std::size_t removed = 0;
    for (const std::filesystem::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        // For "index.bin" the prefix has 14 characters, so only names of exactly 20 pass. A failed
        // time query yields the smallest time, which would look old enough; the final test of
        // `error` is what keeps such an entry.
        if (name.size() != prefix.size() + kUniqueCharacters || !name.starts_with(prefix) ||
            !entry.is_regular_file(error) || entry.is_symlink(error) ||
            entry.last_write_time(error) >= before || error) {
            error.clear();
            continue;
        }
        FileDescriptor file(::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        // A writer at work holds the lock, so the attempt fails at once and its file stays. A file
        // that create() has made but not yet locked is protected only by its recent write time, so
        // `before` should lie earlier than any write that may be running.
        if (!file.valid() || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (::unlink(entry.path().c_str()) == 0) ++removed;
    }
    return removed;
}

std::size_t remove_file_and_namesakes(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    std::error_code error;
    std::filesystem::directory_iterator entries(path.parent_path(), error);
    if (error) return 0;
    std::size_t removed = 0;
    for (const std::filesystem::directory_entry& entry : entries) {
        const std::string entry_name = entry.path().filename().string();
        // The dot is part of the match: for "notes.db", "notes.db.old" goes, but "notes.dbx" and
        // "notes.db-old" stay.
        const bool namesake = entry_name == name || entry_name.starts_with(name + '.');
        // A folder of such a name stays: unlink takes files and links only.
        if (namesake && ::unlink(entry.path().c_str()) == 0) ++removed;
    }
    return removed;
}

Status write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    // A bare file name has an empty parent, meaning the current folder, and there is nothing to
    // create.
    if (!path.parent_path().empty()) {
        if (auto created = create_private_directories(path.parent_path()); !created) {
            return created;
        }
    }
    auto file = DurableFile::create(path);
    if (!file) return std::unexpected(file.error());
    auto data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // An early return destroys `file`, which removes the temporary and leaves the target as it
    // was. Empty input writes nothing and still commits, giving an empty file.
    if (auto written = file->write({data, bytes.size()}); !written) return written;
    return file->commit();
}

Status create_private_directories(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return {};
    // Parents are made first: for /a/b/c with only /a present, the recursion creates /a/b and then
    // c. The root is its own parent, so the comparison ends the recursion there.
    if (path.has_parent_path() && path.parent_path() != path) {
        if (auto parent = create_private_directories(path.parent_path()); !parent) return parent;
    }
    // Another program may create the folder between the check and this call, so EEXIST counts as
    // success.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return io_failure("failed to create", path, errno);
    }
    return {};
}

Status create_private_file(const std::filesystem::path& path) {
    // O_EXCL makes the check and the creation one step, and the mode applies from the start, so
    // the file is never briefly readable by others.
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!file.valid() && errno != EEXIST) return io_failure("failed to create", path, errno);
    return {};
}

Status make_private(const std::filesystem::path& path) {
    struct stat status {};
    // lstat looks at a link itself instead of its target. A missing entry is a success, since
    // files can vanish while a folder is being walked.
    if (::lstat(path.c_str(), &status) != 0) {
        return errno == ENOENT ? Status{} : io_failure("failed to read", path, errno);
    }
    if (S_ISLNK(status.st_mode) || (status.st_mode & (S_IRWXG | S_IRWXO)) == 0) return {};
    // The mask clears the group and other bits and keeps the rest: 0644 becomes 0600 and 0755
    // becomes 0700.
    if (::chmod(path.c_str(), status.st_mode & 07700) != 0) {
        return io_failure("failed to restrict", path, errno);
    }
    return {};
}

Result<std::uint64_t> available_disk_bytes(const std::filesystem::path& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return io_failure("failed to query", path, errno);
    // f_bavail leaves out blocks reserved for privileged users and counts in units of f_frsize:
    // 1000 blocks of 4096 give 4,096,000 bytes. The cast makes the multiplication 64 bits wide.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace app_lib::platform
