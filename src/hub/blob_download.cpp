#include "hub/blob_download.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hub/cache_layout.h"
#include "hub/http_client.h"
#include "hub/progress_bar.h"
#include "security/sha256.h"

namespace app_lib::hub {
namespace {

namespace fs = std::filesystem;

class PartFile {
  public:
    static Result<PartFile> open(const fs::path& path) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return fail("cannot open {}: {}", path.string(), std::strerror(errno));
        return PartFile(fd, path);
    }
    PartFile(PartFile&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
    ~PartFile() {
        if (fd_ >= 0) ::close(fd_);
    }

    std::uint64_t size() const {
        struct stat info {};
        return ::fstat(fd_, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    }

    // Cuts the file to `length` bytes and continues writing there.
    Status truncate(std::uint64_t length) {
        if (::ftruncate(fd_, static_cast<off_t>(length)) != 0 ||
            ::lseek(fd_, static_cast<off_t>(length), SEEK_SET) < 0) {
            return error("cannot truncate");
        }
        return {};
    }

    Status append(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t written = ::write(fd_, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return error("cannot write");
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return {};
    }

    // Feeds the first `length` bytes to `sha`.
    Status hash_prefix(std::uint64_t length, security::Sha256& sha) const {
        std::vector<char> buffer(1 << 20);
        for (std::uint64_t offset = 0; offset < length;) {
            auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - offset));
            ssize_t got = ::pread(fd_, buffer.data(), want, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return error("cannot read");
            sha.update({buffer.data(), static_cast<std::size_t>(got)});
            offset += static_cast<std::uint64_t>(got);
        }
        return {};
    }

    Status sync() { return ::fsync(fd_) == 0 ? Status{} : error("cannot flush"); }

  private:
    PartFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
    std::unexpected<Error> error(std::string_view what) const {
        return fail("{} {}: {}", what, path_.string(), std::strerror(errno));
    }

    int fd_ = -1;
    fs::path path_;
};

std::string lower_hex(std::string hex) {
    std::transform(hex.begin(), hex.end(), hex.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return hex;
}

// Receives the body into the part file, hashing as it goes.
Status receive(const RemoteFile& remote, PartFile& part, std::uint64_t have, security::Sha256& sha,
               std::string_view label) {
    std::optional<ProgressBar> bar;
    BodySink sink{
        .begin = [&](std::uint64_t start) -> Status {
            if (start != have) {
                if (start != 0)
                    return fail("{} answered from byte {} instead of {}", remote.content_url, start,
                                have);
                sha.reset();  // the server ignored the range: start over
                if (auto cut = part.truncate(0); !cut) return cut;
            }
            bar.emplace(fmt::format("Downloading {}", label), remote.size, start);
            return {};
        },
        .write = [&](std::string_view bytes) -> Status {
            if (auto written = part.append(bytes); !written) return written;
            sha.update(bytes);
            bar->advance(bytes.size());
            return {};
        },
    };
    return download(remote.content_url, have, sink);
}

// Why the finished part file cannot become the blob, if it cannot: more bytes
// than announced, or a SHA-256 other than the content hash.
std::optional<Error> corruption(const RemoteFile& remote, std::uint64_t size,
                                security::Sha256& sha) {
    if (remote.size && size > *remote.size) {
        return Error(fmt::format("download of {} has {} bytes, the endpoint announced {}",
                                 remote.content_url, size, *remote.size));
    }
    if (!is_sha256_hash(remote.hash)) return std::nullopt;
    std::string digest = sha.hex_digest();
    if (digest == lower_hex(remote.hash)) return std::nullopt;
    return Error(
        fmt::format("download of {} is corrupt: its SHA-256 is {}, the endpoint announced {}",
                    remote.content_url, digest, remote.hash));
}

}  // namespace

Status download_blob(const RemoteFile& remote, const fs::path& blob, std::string_view label) {
    fs::path part_path = blob;
    part_path += ".part";
    std::error_code ec;
    fs::create_directories(blob.parent_path(), ec);
    if (ec) return fail("cannot create {}: {}", blob.parent_path().string(), ec.message());
    auto part = PartFile::open(part_path);
    if (!part) return fail(part.error());

    // Resuming needs the size, to know where the file ends.
    std::uint64_t have = part->size();
    if (!remote.size || have > *remote.size) have = 0;
    if (auto cut = part->truncate(have); !cut) return cut;
    security::Sha256 sha;
    if (auto hashed = part->hash_prefix(have, sha); !hashed) return hashed;

    if (!remote.size || have < *remote.size) {
        if (auto received = receive(remote, *part, have, sha, label); !received) return received;
    }
    std::uint64_t size = part->size();
    if (remote.size && size < *remote.size) {
        // Kept for the next attempt to resume.
        return fail("download of {} stopped after {} of {} bytes", remote.content_url, size,
                    *remote.size);
    }
    if (auto error = corruption(remote, size, sha)) {
        fs::remove(part_path, ec);  // a wrong file cannot be resumed into a right one
        return fail(*error);
    }
    if (auto synced = part->sync(); !synced) return synced;
    fs::rename(part_path, blob, ec);
    if (ec) return fail("cannot move {} into place: {}", part_path.string(), ec.message());
    return {};
}

}  // namespace app_lib::hub
