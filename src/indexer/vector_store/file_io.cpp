#include "indexer/vector_store/file_io.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace app_lib::indexer::vector_store {
namespace {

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
    // Closes now, reporting the error that a deferred write may surface only here.
    int close() {
        int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

Status write_all(int fd, std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return io_failure("failed to write", path, errno);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

Status write_and_sync(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file.valid()) return io_failure("failed to create", path, errno);
    if (auto written = write_all(file.get(), bytes, path); !written) return written;
    if (::fsync(file.get()) != 0) return io_failure("failed to flush", path, errno);
    if (file.close() != 0) return io_failure("failed to close", path, errno);
    return {};
}

}  // namespace

Result<ByteBuffer> read_whole_file(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return io_failure("failed to open", path, errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return io_failure("failed to read", path, errno);

    ByteBuffer buffer(static_cast<std::size_t>(info.st_size));
    auto rest = buffer.bytes();
    while (!rest.empty()) {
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
    temporary += ".tmp";
    return temporary;
}

Status write_file_durably(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    const std::filesystem::path temporary = temporary_path_for(path);
    if (auto written = write_and_sync(temporary, bytes); !written) {
        ::unlink(temporary.c_str());
        return written;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int error_number = errno;
        ::unlink(temporary.c_str());
        return io_failure("failed to replace", path, error_number);
    }
    // The rename itself is durable only once the folder's entry is on disk.
    std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.valid()) ::fsync(directory.get());
    return {};
}

}  // namespace app_lib::indexer::vector_store
