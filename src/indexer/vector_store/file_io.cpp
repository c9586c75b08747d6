/*
 * Reads a file whole into memory, and replaces a file so that its old content survives until the
 * new one is complete. A write goes through `DurableFile` in a fixed order: `create()` opens a
 * temporary file beside the target, `write()` appends to it as often as needed, and `commit()`
 * flushes it and renames it over the target. `fd_` carries the state between these steps: while it
 * is not negative, the object owns an open temporary file that its destructor closes and deletes.
 * System failures come back as errors with the path and the system's message.
 */
#include "indexer/vector_store/file_io.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app_lib::indexer::vector_store {
namespace {

// Takes the error number by value, so that errno is read before building the message can change
// it.
std::unexpected<Error> io_failure(std::string_view what, const std::filesystem::path& path,
                                  int error_number) {
    return fail("{} {}: {}", what, path.string(), std::generic_category().message(error_number));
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

  private:
    int fd_;
};

}  // namespace

Result<ByteBuffer> read_whole_file(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return io_failure("failed to open", path, errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return io_failure("failed to read", path, errno);

    // The size is taken once: bytes added to the file later are not read, and an empty file skips
    // the loop and gives an empty buffer.
    ByteBuffer buffer(static_cast<std::size_t>(info.st_size));
    auto rest = buffer.bytes();
    while (!rest.empty()) {
        // One call may return fewer bytes than asked, so the loop goes on with the rest of the
        // buffer.
        ssize_t got = ::read(file.get(), rest.data(), rest.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return io_failure("failed to read", path, errno);
        }
        if (got == 0) return fail("failed to read {}: file shrank while reading", path.string());
        rest = rest.subspan(static_cast<std::size_t>(got));
    }
    return buffer;
}

std::filesystem::path temporary_path_for(const std::filesystem::path& path) {
    std::filesystem::path temporary = path;
    // Staying in the target's folder keeps both names on one file system, which rename() needs.
    // The name is fixed for each target, so only one write per target may run at a time.
    temporary += ".tmp";
    return temporary;
}

Result<DurableFile> DurableFile::create(const std::filesystem::path& path) {
    const std::filesystem::path temporary = temporary_path_for(path);
    // A temporary file left behind by a crash is truncated and used again.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return io_failure("failed to create", temporary, errno);
    return DurableFile(path, fd);
}

DurableFile::DurableFile(std::filesystem::path path, int fd)
    : path_(std::move(path)), temporary_(temporary_path_for(path_)), fd_(fd) {}

DurableFile::DurableFile(DurableFile&& other) noexcept
    : path_(std::move(other.path_)), temporary_(std::move(other.temporary_)), fd_(other.fd_) {
    // Without this the moved-from object would close the descriptor and delete the temporary file
    // its new owner is still writing.
    other.fd_ = -1;
}

DurableFile::~DurableFile() {
    abandon();
}

void DurableFile::abandon() {
    // After a commit past its flush, or a move, there is nothing left to clean up.
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(temporary_.c_str());
}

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
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete content. If the flush fails, `fd_` stays open and the destructor removes the
    // temporary file.
    if (::fsync(fd_) != 0) return io_failure("failed to flush", temporary_, errno);
    // close() may report a deferred write error of its own.
    int closed = ::close(fd_);
    // Cleared whether or not close() succeeded, so that the destructor cannot close a number that
    // may by then belong to another file.
    fd_ = -1;
    if (closed != 0 || ::rename(temporary_.c_str(), path_.c_str()) != 0) {
        // Saved first, because unlink() may overwrite errno.
        int error_number = errno;
        ::unlink(temporary_.c_str());
        return io_failure("failed to replace", path_, error_number);
    }
    // The rename itself is durable only once the folder's entry is on disk.
    std::filesystem::path folder = path_.parent_path().empty() ? "." : path_.parent_path();
    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The target already has its new content here, so the outcome of this flush does not change
    // the result.
    if (directory.valid()) ::fsync(directory.get());
    return {};
}

}  // namespace app_lib::indexer::vector_store
