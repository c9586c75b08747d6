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
#include "platform/file_io.h"
#include "security/digest.h"

namespace app_lib::hub {
namespace {

namespace fs = std::filesystem;

// The digest that checks a body against its content hash: a SHA-256 of the
// body (64 digits), or a git blob id, the SHA-1 of "blob <size>", a zero byte
// and the body (40 digits). Other hashes cannot be checked.
class ContentDigest {
  public:
    // Nothing for a hash of neither kind.
    static Result<std::optional<ContentDigest>> for_hash(std::string_view hash) {
        const bool git_blob = is_commit_id(hash);  // a git object id has the commit id's form
        if (!git_blob && !is_sha256_hash(hash)) return std::nullopt;
        auto digest = security::Digest::start(git_blob ? security::DigestAlgorithm::sha1
                                                       : security::DigestAlgorithm::sha256);
        if (!digest) return std::unexpected(digest.error());
        return ContentDigest(std::move(*digest), lower_hex(hash), git_blob);
    }

    // Starts over for a body of `size` bytes.
    Status restart(std::uint64_t size) {
        if (auto restarted = digest_.restart(); !restarted) return restarted;
        if (!git_blob_) return {};
        std::string header = fmt::format("blob {}", size);
        header.push_back('\0');
        return digest_.update(header);
    }

    Status update(std::string_view bytes) { return digest_.update(bytes); }

    // Fails unless the body fed since restart() has the announced hash.
    Status check(const std::string& url) {
        auto digest = digest_.hex_digest();
        if (!digest) return std::unexpected(digest.error());
        if (*digest == expected_) return {};
        return fail("download of {} is corrupt: its {} is {}, the endpoint announced {}", url,
                    git_blob_ ? "git blob id" : "SHA-256", *digest, expected_);
    }

  private:
    ContentDigest(security::Digest digest, std::string expected, bool git_blob)
        : digest_(std::move(digest)), expected_(std::move(expected)), git_blob_(git_blob) {}

    static std::string lower_hex(std::string_view hex) {
        std::string lower(hex);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        return lower;
    }

    security::Digest digest_;
    std::string expected_;
    bool git_blob_;
};

class PartFile {
  public:
    static Result<PartFile> open(const fs::path& path) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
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

    // Feeds the first `length` bytes to `digest`.
    Status hash_prefix(std::uint64_t length, ContentDigest& digest) const {
        std::vector<char> buffer(1 << 20);
        for (std::uint64_t offset = 0; offset < length;) {
            auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - offset));
            ssize_t got = ::pread(fd_, buffer.data(), want, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return error("cannot read");
            if (auto fed = digest.update({buffer.data(), static_cast<std::size_t>(got)}); !fed)
                return fed;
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

// Receives the body into the part file, feeding `digest` as it goes when the
// size is known. Stops as soon as the body runs past the announced size or
// out of its allowance, which sets `discard`.
Status receive(const RemoteFile& remote, PartFile& part, std::uint64_t have, ContentDigest* digest,
               std::string_view label, const TransferLimits& limits, DownloadAllowance& allowance,
               bool& discard) {
    std::optional<ProgressBar> bar;
    std::uint64_t received = have;
    BodySink sink{
        .begin = [&](std::uint64_t start) -> Status {
            if (start != have) {
                if (start != 0)
                    return fail("{} answered from byte {} instead of {}", remote.content_url, start,
                                have);
                // The server ignored the range: start over.
                if (auto cut = part.truncate(0); !cut) return cut;
                if (digest) {
                    if (auto restarted = digest->restart(*remote.size); !restarted)
                        return restarted;
                }
            }
            received = start;
            allowance.rewind(start);
            bar.emplace(fmt::format("Downloading {}", label), remote.size, start);
            return {};
        },
        .write = [&](std::string_view bytes) -> Status {
            received += bytes.size();
            if (remote.size && received > *remote.size) {
                discard = true;
                return fail("download of {} is longer than the {} bytes the endpoint announced",
                            remote.content_url, *remote.size);
            }
            if (auto admitted = allowance.admit(bytes.size()); !admitted) {
                discard = true;
                return admitted;
            }
            if (auto written = part.append(bytes); !written) return written;
            if (digest) {
                if (auto fed = digest->update(bytes); !fed) return fed;
            }
            bar->advance(bytes.size());
            return {};
        },
    };
    return download(remote.content_url, have, sink, limits);
}

// Checks the finished part file of `size` bytes against the content hash; a
// digest fed while receiving has seen the whole body already.
Status check_content(const RemoteFile& remote, PartFile& part, std::uint64_t size,
                     ContentDigest& digest, bool fed_while_receiving) {
    if (!fed_while_receiving) {
        if (auto restarted = digest.restart(size); !restarted) return restarted;
        if (auto hashed = part.hash_prefix(size, digest); !hashed) return hashed;
    }
    return digest.check(remote.content_url);
}

}  // namespace

Status download_blob(const RemoteFile& remote, const fs::path& blob, std::string_view label,
                     const TransferLimits& limits, const DownloadBudget& budget) {
    fs::path part_path = blob;
    part_path += ".part";
    std::error_code ec;
    if (auto created = platform::create_private_directories(blob.parent_path()); !created) {
        return created;
    }
    // Resuming needs the size, to know where the file ends; so does a digest
    // fed while receiving, since a git blob id hashes the size first.
    std::uint64_t have = fs::exists(part_path, ec) ? fs::file_size(part_path, ec) : 0;
    if (ec || !remote.size || have > *remote.size) have = 0;
    // Checked before anything is written: a size past the cap, or no room for it.
    auto allowance = DownloadAllowance::start(budget, blob.parent_path(), remote.size, have,
                                              "the download of " + remote.content_url);
    if (!allowance) return fail(allowance.error());
    auto part = PartFile::open(part_path);
    if (!part) return fail(part.error());
    auto digest = ContentDigest::for_hash(remote.hash);
    if (!digest) return std::unexpected(digest.error());
    if (auto cut = part->truncate(have); !cut) return cut;
    const bool stream_digest = *digest && remote.size;
    if (stream_digest) {
        if (auto restarted = (*digest)->restart(*remote.size); !restarted) return restarted;
        if (auto hashed = part->hash_prefix(have, **digest); !hashed) return hashed;
    }

    if (!remote.size || have < *remote.size) {
        bool discard = false;
        auto received = receive(remote, *part, have, stream_digest ? &**digest : nullptr, label,
                                limits, *allowance, discard);
        if (!received) {
            // Its bytes cannot be trusted, or it must not take up the disk.
            if (discard) fs::remove(part_path, ec);
            return received;
        }
    }
    std::uint64_t size = part->size();
    if (remote.size && size < *remote.size) {
        // Kept for the next attempt to resume.
        return fail("download of {} stopped after {} of {} bytes", remote.content_url, size,
                    *remote.size);
    }
    if (*digest) {
        if (auto checked = check_content(remote, *part, size, **digest, stream_digest); !checked) {
            fs::remove(part_path, ec);  // a wrong file cannot be resumed into a right one
            return checked;
        }
    }
    if (auto synced = part->sync(); !synced) return synced;
    fs::rename(part_path, blob, ec);
    if (ec) return fail("cannot move {} into place: {}", part_path.string(), ec.message());
    return {};
}

}  // namespace app_lib::hub
