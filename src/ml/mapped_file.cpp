// mmap-backed file mapping.
#include "ml/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace app_lib::ml {

// Maps a regular file read-only and hands it out under shared ownership; the destructor unmaps it
// when the last owner goes. The descriptor is closed on every return path, as a mapping outlives
// it.
Result<std::shared_ptr<const MappedFile>> MappedFile::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("cannot open {}: {}", path.string(), std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail("{} is not a readable regular file", path.string());
    }
    const auto size = static_cast<size_t>(info.st_size);
    const std::byte* data = nullptr;
    // mmap rejects a length of zero, so an empty file succeeds with a null pointer and size 0,
    // which the destructor skips.
    if (size > 0) {
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED) {
            // Saved first because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            return fail("cannot map {}: {}", path.string(), std::strerror(error));
        }
        data = static_cast<const std::byte*>(mapped);
    }
    ::close(fd);
    return std::shared_ptr<const MappedFile>(new MappedFile(path, data, size));
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<std::byte*>(data_), size_);
}

}  // namespace app_lib::ml
