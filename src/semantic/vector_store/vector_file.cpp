#include "semantic/vector_store/vector_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <thread>

#include <fmt/format.h>

#include "lib/log.h"
#include "platform/file_io.h"
#include "security/blob_crypto.h"

namespace app_lib::semantic::vector_store {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the vector file body is copied as little-endian memory");

constexpr std::string_view kTarget = "app_lib::semantic::vector_store";
constexpr std::array<std::uint8_t, 5> kMagic{'Q', 'S', 'E', '1', 0};
constexpr std::array<std::uint8_t, 5> kJournalMagic{'Q', 'S', 'J', '1', 0};
constexpr std::size_t kJournalHeaderSize = kJournalMagic.size() + security::kBlobNonceSize;
constexpr std::size_t kSegmentHeadSize = 8 + security::kBlobNonceSize;  // number, file's nonce
constexpr std::size_t kEntryHeaderSize = 24;                            // chunk_id, file_id, length
// In a segment's count of added entries: the segment removes entries first.
constexpr std::uint64_t kRemovalsFollow = ~std::uint64_t{0};
using Nonce = std::array<std::uint8_t, security::kBlobNonceSize>;
static_assert(sizeof(SavedVectorFile::base_nonce) == security::kBlobNonceSize);
// Far above any embedding model's, so that a larger one can only be damage.
constexpr std::uint64_t kMaxDimension = std::uint64_t{1} << 16;

// The bytes of entries [first, size()) as the body or a segment lays them out.
std::uint64_t entries_size(const VectorStore& store, std::size_t first) {
    return kEntryHeaderSize * (store.size() - first) +
           sizeof(float) * (store.offset(store.size()) - store.offset(first));
}

std::uint64_t body_size(const VectorStore& store) {
    return 8 + entries_size(store, 0) + 8;  // count, entries, dimension
}

std::uint64_t segment_plaintext_size(const VectorStore& store) {
    const std::size_t removed = store.removed_entries().size();
    const std::uint64_t removals = removed == 0 ? 0 : 8 + 8 + sizeof(RemovedEntry) * removed;
    return kSegmentHeadSize + removals + 8 + entries_size(store, store.saved_entries());
}

// Serialises the body into a small buffer that is sealed and written each
// time it fills, so that a save never holds a second copy of the store.
class SealedBodyWriter {
  public:
    SealedBodyWriter(security::BlobSealer& sealer, platform::DurableFile& file)
        : sealer_(sealer), file_(file), buffer_(kBufferSize) {}

    template <typename T>
    Status put(const T& value) {
        return put_bytes(std::as_bytes(std::span<const T, 1>(&value, 1)));
    }
    Status put(std::span<const float> values) { return put_bytes(std::as_bytes(values)); }

    Status flush() {
        auto piece = std::span(buffer_).first(used_);
        used_ = 0;
        if (auto sealed = sealer_.seal_in_place(piece); !sealed) {
            return std::unexpected(sealed.error().context("encrypt vectors"));
        }
        return file_.write(piece);
    }

  private:
    static constexpr std::size_t kBufferSize = std::size_t{4} << 20;

    Status put_bytes(std::span<const std::byte> bytes) {
        while (!bytes.empty()) {
            if (used_ == buffer_.size()) {
                if (auto flushed = flush(); !flushed) return flushed;
            }
            const std::size_t count = std::min(bytes.size(), buffer_.size() - used_);
            std::memcpy(buffer_.data() + used_, bytes.data(), count);
            used_ += count;
            bytes = bytes.subspan(count);
        }
        return {};
    }

    security::BlobSealer& sealer_;
    platform::DurableFile& file_;
    std::vector<std::uint8_t> buffer_;
    std::size_t used_ = 0;
};

// chunk_id, file_id and length, laid out as in the file.
struct EntryHeader {
    std::int64_t chunk_id;
    std::int64_t file_id;
    std::uint64_t length;
};
static_assert(sizeof(EntryHeader) == kEntryHeaderSize);

Status write_sealed_body(const VectorStore& store, SealedBodyWriter& writer) {
    if (auto put = writer.put<std::uint64_t>(store.size()); !put) return put;
    for (std::size_t i = 0; i < store.size(); ++i) {
        const VectorEntry entry = store.entry(i);
        const EntryHeader header{entry.chunk_id, entry.file_id, entry.embedding.size()};
        if (auto put = writer.put(header); !put) return put;
        if (auto put = writer.put(entry.embedding); !put) return put;
    }
    if (auto put = writer.put<std::uint64_t>(store.dimension()); !put) return put;
    return writer.flush();
}

// The body of a vector file read front to back through a small buffer: the
// plaintext of an encrypted file, decrypted piece by piece (authentic only once
// finish() has checked the tag), or a legacy file as it is. Each field is
// decrypted (or copied) out of the buffer straight to where it belongs, so that
// a load never holds the file twice.
class BodyStream {
  public:
    // The file is positioned at the start of the body.
    BodyStream(platform::SequentialFile file, std::uint64_t body_size,
               std::optional<security::BlobOpener> opener, Nonce nonce = {})
        : file_(std::move(file)), opener_(std::move(opener)), nonce_(nonce), unread_(body_size) {}

    bool encrypted() const { return opener_.has_value(); }
    const Nonce& nonce() const { return nonce_; }
    std::uint64_t file_size() const { return file_.size(); }
    std::uint64_t remaining() const { return unread_ + (filled_ - position_); }

    Status read(std::span<std::byte> bytes) {
        if (bytes.size() > remaining()) return end_of_data(fmt::format("{} bytes", bytes.size()));
        std::span out(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
        while (!out.empty()) {
            if (position_ == filled_) {
                if (auto refilled = refill(); !refilled) return refilled;
            }
            const std::size_t count = std::min(out.size(), filled_ - position_);
            auto piece = std::span(buffer_).subspan(position_, count);
            if (opener_) {
                if (auto opened = opener_->open_into(piece, out.first(count)); !opened)
                    return opened;
            } else {
                std::memcpy(out.data(), piece.data(), count);
            }
            position_ += count;
            consumed_ += count;
            out = out.subspan(count);
        }
        return {};
    }

    template <typename T>
    Result<T> get() {
        T value;
        if (auto got = read(std::as_writable_bytes(std::span(&value, 1))); !got)
            return std::unexpected(got.error());
        return value;
    }

    // Checks the tag of an encrypted body, after decrypting what is left of it.
    Status finish() {
        if (!opener_) return {};
        while (remaining() > 0) {
            if (position_ == filled_) {
                if (auto refilled = refill(); !refilled) return refilled;
            }
            auto rest = std::span(buffer_).subspan(position_, filled_ - position_);
            if (auto opened = opener_->open_in_place(rest); !opened) return opened;
            position_ = filled_;
        }
        return opener_->finish();
    }

    std::unexpected<Error> end_of_data(std::string_view wanted) const {
        return fail("unexpected end of vector data at offset {}: {} wanted, {} bytes left",
                    consumed_, wanted, remaining());
    }

  private:
    // Small enough to stay in the processor's cache between reading and decrypting.
    static constexpr std::size_t kBufferSize = std::size_t{1} << 20;

    Status refill() {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, unread_));
        auto piece = std::span(buffer_).first(count);
        if (auto got = file_.read(piece); !got) return got;
        unread_ -= count;
        position_ = 0;
        filled_ = count;
        return {};
    }

    platform::SequentialFile file_;
    std::optional<security::BlobOpener> opener_;
    Nonce nonce_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kBufferSize);
    std::uint64_t unread_;        // body bytes still in the file
    std::size_t position_ = 0;    // next byte of the buffer
    std::size_t filled_ = 0;      // bytes in the buffer
    std::uint64_t consumed_ = 0;  // body bytes handed out
};

// Reads count, entries and dimension into a store being loaded, with room for
// the entries that a journal of `journal_bytes` can add. Every declared size
// is checked against the bytes that remain before anything is reserved for it,
// so the memory taken never exceeds what the files themselves hold.
Result<VectorStore> parse_body(BodyStream& body, std::uint64_t journal_bytes) {
    auto count = body.get<std::uint64_t>();
    if (!count) return std::unexpected(count.error());
    constexpr std::uint64_t kTail = sizeof(std::uint64_t);  // the dimension
    if (body.remaining() < kTail || *count > (body.remaining() - kTail) / kEntryHeaderSize) {
        return body.end_of_data(fmt::format("{} entries", *count));
    }
    const std::uint64_t value_bytes = body.remaining() - kTail - *count * kEntryHeaderSize;

    VectorStore store(0);
    std::jthread mapping = store.prepare_load(*count + journal_bytes / kEntryHeaderSize,
                                              (value_bytes + journal_bytes) / sizeof(float));
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto header = body.get<EntryHeader>();
        if (!header) return std::unexpected(header.error());
        if (header->length > (body.remaining() - std::min(body.remaining(), kTail)) / sizeof(float))
            return body.end_of_data(fmt::format("{} floats", header->length));
        if (i == 0) store.reset_dimension(header->length);
        auto filled = store.load_entry(
            header->chunk_id, header->file_id, header->length,
            [&](std::span<float> values) { return body.read(std::as_writable_bytes(values)); });
        if (!filled) return std::unexpected(filled.error());
    }
    if (mapping.joinable()) mapping.join();
    auto dimension = body.get<std::uint64_t>();
    if (!dimension) return std::unexpected(dimension.error());
    // A plain file is taken for the legacy layout only when it fits it exactly.
    if (!body.encrypted() && body.remaining() != 0) {
        return fail("not a vector file: {} bytes follow the store's dimension", body.remaining());
    }
    if (*dimension == 0 || *dimension > kMaxDimension) {
        return fail("vector data declares a dimension of {} (it must be 1 to {})", *dimension,
                    kMaxDimension);
    }
    store.reset_dimension(*dimension);
    return store;
}

// The body of an encrypted file: the magic and the nonce are read, and the tag
// at the end, so that the blob opens as it streams past.
Result<BodyStream> encrypted_body(platform::SequentialFile file, const security::IndexKey& key) {
    const std::uint64_t blob_size = file.size() - kMagic.size();
    if (blob_size < security::kBlobOverhead) {
        return fail("encrypted blob too short: {} bytes (need at least {})", blob_size,
                    security::kBlobOverhead);
    }
    std::array<std::uint8_t, kMagic.size() + security::kBlobNonceSize> head;
    std::array<std::uint8_t, security::kBlobTagSize> tag;
    if (auto got = file.read(head); !got) return std::unexpected(got.error());
    if (auto got = file.read_at(file.size() - tag.size(), tag); !got)
        return std::unexpected(got.error());
    auto opener =
        security::BlobOpener::start(key, std::span(head).last<security::kBlobNonceSize>(), tag);
    if (!opener) return std::unexpected(opener.error());
    Nonce nonce;
    std::ranges::copy(std::span(head).last<security::kBlobNonceSize>(), nonce.begin());
    return BodyStream(std::move(file), blob_size - security::kBlobOverhead, std::move(*opener),
                      nonce);
}

// The body of the file at `path`: encrypted when the file begins with the
// magic, else the whole file as an older plain body.
Result<BodyStream> open_body(const std::filesystem::path& path, const security::IndexKey& key) {
    auto file = platform::SequentialFile::open(path);
    if (!file) return std::unexpected(file.error());
    std::array<std::uint8_t, kMagic.size()> magic{};
    if (file->size() < magic.size() || !file->read_at(0, magic) || magic != kMagic) {
        const std::uint64_t size = file->size();
        return BodyStream(std::move(*file), size, std::nullopt);
    }
    return with_context(encrypted_body(std::move(*file), key), "decrypt vectors");
}

// Reads little-endian fields from a segment's plaintext.
class PlainReader {
  public:
    explicit PlainReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    template <typename T>
    std::optional<T> get() {
        T value;
        if (!take(std::as_writable_bytes(std::span(&value, 1)))) return std::nullopt;
        return value;
    }
    bool take(std::span<std::byte> out) {
        if (out.size() > bytes_.size()) return false;
        if (out.empty()) return true;  // an empty span may point nowhere
        std::memcpy(out.data(), bytes_.data(), out.size());
        bytes_ = bytes_.subspan(out.size());
        return true;
    }
    bool skip(std::size_t count) {
        if (count > bytes_.size()) return false;
        bytes_ = bytes_.subspan(count);
        return true;
    }
    std::size_t left() const { return bytes_.size(); }

  private:
    std::span<const std::uint8_t> bytes_;
};

// The removals of a journal's segments, applied in one pass over the store
// once its last segment is read: each takes out the entries of its chunk and
// file that stood before its segment, not those a later segment adds again.
class JournalRemovals {
  public:
    void record(std::span<const RemovedEntry> removed, std::size_t entries_before) {
        for (const RemovedEntry& entry : removed) entries_before_[entry] = entries_before;
    }

    void apply(VectorStore& store) const {
        if (entries_before_.empty()) return;
        const auto chunk_ids = store.chunk_ids();
        const auto file_ids = store.file_ids();
        store.remove_indices([&](std::size_t i) {
            const auto found = entries_before_.find({chunk_ids[i], file_ids[i]});
            return found != entries_before_.end() && i < found->second;
        });
    }

  private:
    struct Hash {
        std::size_t operator()(const RemovedEntry& entry) const {
            return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(entry.chunk_id) *
                                                  0x9E3779B97F4A7C15ull ^
                                              static_cast<std::uint64_t>(entry.file_id));
        }
    };
    // The store's size when the latest removal of each entry was read.
    std::unordered_map<RemovedEntry, std::size_t, Hash> entries_before_;
};

// Applies one segment, checked whole first: false, with nothing applied, when
// it is not segment `number` of the file of `nonce` or does not hold a save's
// changes to this store (its own layout, vectors of the store's dimension).
Result<bool> apply_segment(VectorStore& store, JournalRemovals& removals,
                           std::span<const std::uint8_t> plaintext, std::uint64_t number,
                           const Nonce& nonce) {
    PlainReader in(plaintext);
    Nonce own{};
    const auto ordinal = in.get<std::uint64_t>();
    if (!ordinal || *ordinal != number || !in.take(std::as_writable_bytes(std::span(own))) ||
        own != nonce)
        return false;
    auto added = in.get<std::uint64_t>();
    std::vector<RemovedEntry> removed;
    if (added == kRemovalsFollow) {
        // A save writes the marker only before the removals it made.
        const auto count = in.get<std::uint64_t>();
        if (!count || *count == 0 || *count > in.left() / sizeof(RemovedEntry)) return false;
        removed.resize(*count);
        in.take(std::as_writable_bytes(std::span(removed)));
        added = in.get<std::uint64_t>();
    }
    if (!added || *added > in.left() / kEntryHeaderSize) return false;
    const std::size_t value_bytes = sizeof(float) * store.dimension();
    PlainReader check = in;
    for (std::uint64_t i = 0; i < *added; ++i) {
        const auto header = check.get<EntryHeader>();
        if (!header || header->length != store.dimension() || !check.skip(value_bytes))
            return false;
    }
    if (check.left() != 0) return false;

    removals.record(removed, store.size());
    for (std::uint64_t i = 0; i < *added; ++i) {
        const auto header = in.get<EntryHeader>();
        auto loaded = store.load_entry(header->chunk_id, header->file_id, header->length,
                                       [&](std::span<float> values) -> Status {
                                           in.take(std::as_writable_bytes(values));
                                           return {};
                                       });
        if (!loaded) return std::unexpected(loaded.error());
    }
    return true;
}

// The journal of the file at `path`, open; none when there is none.
using JournalFile = Result<std::optional<platform::SequentialFile>>;
JournalFile open_journal(const std::filesystem::path& path) {
    const std::filesystem::path journal = journal_path(path);
    std::error_code missing;
    if (!std::filesystem::exists(journal, missing)) return std::nullopt;
    return platform::SequentialFile::open(journal);
}

// Loads the journal of `file` into the store just read from it, and records its
// removals to be applied once the load is finished. Returns the file with its
// journal when the journal opened whole; nothing when it belongs to an earlier
// file or stops at a segment that does not open or does not hold this store's
// changes (the store then holds what the file and the segments before that one
// made of it, and the next save writes the file whole).
Result<std::optional<SavedVectorFile>> apply_journal(VectorStore& store, SavedVectorFile file,
                                                     JournalFile opened, JournalRemovals& removals,
                                                     const security::IndexKey& key) {
    if (opened && !*opened) return file;
    const std::filesystem::path path = journal_path(file.path);
    if (!opened) {
        log::warn(kTarget, "Vector journal cannot be read; it is left out",
                  {{"path", path.string()}, {"error", opened.error().message()}});
        return std::nullopt;
    }
    platform::SequentialFile& journal = **opened;
    std::array<std::uint8_t, kJournalHeaderSize> head{};
    if (journal.size() < head.size() || !journal.read_at(0, head) ||
        !std::equal(kJournalMagic.begin(), kJournalMagic.end(), head.begin()) ||
        !std::equal(file.base_nonce.begin(), file.base_nonce.end(),
                    head.begin() + kJournalMagic.size())) {
        log::info(kTarget, "Vector journal of an earlier file ignored", {{"path", path.string()}});
        return std::nullopt;
    }
    const std::uint64_t size = journal.size();
    std::uint64_t at = head.size();
    std::vector<std::uint8_t> blob;
    while (at < size) {
        std::array<std::uint8_t, 8> length_bytes{};
        std::uint64_t sealed = 0;
        if (size - at < length_bytes.size() || !journal.read_at(at, length_bytes)) break;
        std::memcpy(&sealed, length_bytes.data(), sizeof sealed);
        if (sealed < security::kBlobOverhead || sealed > size - at - length_bytes.size()) break;
        blob.resize(static_cast<std::size_t>(sealed));
        if (!journal.read_at(at + length_bytes.size(), blob)) break;
        auto plaintext = security::open_blob_in_place(key, blob);
        if (!plaintext) break;
        auto applied =
            apply_segment(store, removals, *plaintext, file.journal_segments, file.base_nonce);
        if (!applied) return std::unexpected(applied.error());
        if (!*applied) break;
        at += length_bytes.size() + sealed;
        ++file.journal_segments;
    }
    if (at != size) {
        log::warn(kTarget, "Vector journal ends in a segment that cannot be read; it is left out",
                  {{"path", path.string()}, {"segments", std::to_string(file.journal_segments)}});
        return std::nullopt;
    }
    file.journal_bytes = size;
    return file;
}

// A file opened for appending, written in full or rolled back to its old size.
Status append_durably(const std::filesystem::path& path, bool create,
                      std::span<const std::uint8_t> bytes) {
    const int flags = O_WRONLY | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : O_APPEND);
    const int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) return fail("failed to open {}: {}", path.string(), std::strerror(errno));
    const off_t before = create ? 0 : ::lseek(fd, 0, SEEK_END);
    for (auto rest = bytes; !rest.empty();) {
        const ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) {
            const int error = errno;
            if (before >= 0 && ::ftruncate(fd, before) == 0) ::fsync(fd);
            ::close(fd);
            return fail("failed to write {}: {}", path.string(), std::strerror(error));
        }
        rest = rest.subspan(static_cast<std::size_t>(written));
    }
    const bool flushed = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!flushed) return fail("failed to flush {}: {}", path.string(), std::strerror(error));
    if (create) {
        const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
        if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return {};
}

std::uint64_t size_on_disk(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

void log_saved(std::size_t entries, std::uint64_t bytes) {
    log::info(kTarget, fmt::format("Saved encrypted vector store: {} vectors, {:.1f} MB on disk",
                                   entries, static_cast<double>(bytes) / 1048576.0));
}

// "20261217T193815Z": sorts by time and is safe in any file name.
std::string utc_stamp() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// "<name>.<reason>-<stamp>", with a counter when that name is taken, so that
// a file set aside earlier is never replaced.
std::filesystem::path unused_aside_path(const std::filesystem::path& path,
                                        std::string_view reason) {
    std::filesystem::path base = path;
    base += fmt::format(".{}-{}", reason, utc_stamp());
    std::filesystem::path candidate = base;
    std::error_code ignored;
    for (int n = 2; std::filesystem::exists(candidate, ignored); ++n) {
        candidate = base;
        candidate += fmt::format("-{}", n);
    }
    return candidate;
}

}  // namespace

Result<VectorStore> load_vector_store(const std::filesystem::path& path,
                                      const security::IndexKey& key) {
    auto body = open_body(path, key);
    if (!body) return std::unexpected(body.error());
    JournalFile journal = body->encrypted() ? open_journal(path) : std::nullopt;
    Result<VectorStore> store = [&]() -> Result<VectorStore> {
        try {
            return parse_body(*body, journal && *journal ? (*journal)->size() : 0);
        } catch (const std::bad_alloc&) {
            return fail("vector file too large to load into memory");
        }
    }();
    // Unauthenticated plaintext cannot be trusted, even for an error: a damaged
    // or foreign blob reports its tag mismatch first.
    if (auto finished = body->finish(); !finished) {
        return std::unexpected(finished.error().context("decrypt vectors"));
    }
    if (!store) return store;
    std::optional<SavedVectorFile> file;
    JournalRemovals removals;
    if (body->encrypted()) {
        auto journalled = apply_journal(*store, {path, body->nonce(), body->file_size(), 0, 0},
                                        std::move(journal), removals, key);
        if (!journalled) return std::unexpected(journalled.error());
        file = std::move(*journalled);
    } else {
        log::info(kTarget, fmt::format("Vector store at {} is in legacy plaintext format; will be "
                                       "re-encrypted on next save",
                                       path.string()));
    }
    store->finish_load();
    removals.apply(*store);
    store->begin_save();
    if (file) store->file_saved(std::move(*file));
    log::info(kTarget, fmt::format("Loaded vector store: {} vectors", store->size()));
    return store;
}

Result<SavedVectorFile> write_vector_file(const VectorStore& store,
                                          const std::filesystem::path& path,
                                          const security::IndexKey& key) {
    auto sealer = security::BlobSealer::start(key);
    if (!sealer) return std::unexpected(sealer.error().context("encrypt vectors"));
    auto file = platform::DurableFile::create(path);
    if (!file) return std::unexpected(file.error());

    SealedBodyWriter body(*sealer, *file);
    if (auto put = file->write(kMagic); !put) return std::unexpected(put.error());
    if (auto put = file->write(sealer->nonce()); !put) return std::unexpected(put.error());
    if (auto put = write_sealed_body(store, body); !put) return std::unexpected(put.error());
    auto tag = sealer->finish();
    if (!tag) return std::unexpected(tag.error().context("encrypt vectors"));
    if (auto put = file->write(*tag); !put) return std::unexpected(put.error());
    if (auto committed = file->commit(); !committed) return std::unexpected(committed.error());
    // The journal holds changes to the file just replaced; its nonce marks it
    // as such should it outlive this removal.
    std::error_code ignored;
    std::filesystem::remove(journal_path(path), ignored);

    SavedVectorFile saved{path, {}, whole_file_size(store), 0, 0};
    std::ranges::copy(sealer->nonce(), saved.base_nonce.begin());
    log_saved(store.size(), saved.base_bytes);
    return saved;
}

Status save_vector_store(const VectorStore& store, const std::filesystem::path& path,
                         const security::IndexKey& key) {
    auto saved = write_vector_file(store, path, key);
    if (!saved) return std::unexpected(saved.error());
    return {};
}

std::filesystem::path journal_path(const std::filesystem::path& path) {
    std::filesystem::path journal = path;
    journal += ".journal";
    return journal;
}

VectorChanges collect_changes(const VectorStore& store) {
    const std::size_t first = store.saved_entries();
    const auto removed = store.removed_entries();
    VectorChanges changes;
    changes.entries = store.size();
    if (first == store.size() && removed.empty()) return changes;
    changes.plaintext.resize(segment_plaintext_size(store));
    std::uint8_t* out = changes.plaintext.data() + kSegmentHeadSize;
    const auto put = [&](const void* data, std::size_t bytes) {
        std::memcpy(out, data, bytes);
        out += bytes;
    };
    if (!removed.empty()) {
        const std::uint64_t count = removed.size();
        put(&kRemovalsFollow, 8);
        put(&count, 8);
        put(removed.data(), removed.size_bytes());
    }
    const std::uint64_t added = store.size() - first;
    put(&added, 8);
    for (std::size_t i = first; i < store.size(); ++i) {
        const VectorEntry entry = store.entry(i);
        const EntryHeader header{entry.chunk_id, entry.file_id, entry.embedding.size()};
        put(&header, sizeof header);
        put(entry.embedding.data(), entry.embedding.size_bytes());
    }
    return changes;
}

std::uint64_t changes_size(const VectorStore& store) {
    return 8 + security::kBlobOverhead + segment_plaintext_size(store);
}

std::uint64_t whole_file_size(const VectorStore& store) {
    return kMagic.size() + body_size(store) + security::kBlobOverhead;
}

bool journal_matches(const SavedVectorFile& file) {
    return size_on_disk(file.path) == file.base_bytes &&
           (file.journal_bytes == 0 || size_on_disk(journal_path(file.path)) == file.journal_bytes);
}

Result<SavedVectorFile> append_changes(const SavedVectorFile& file, VectorChanges changes,
                                       const security::IndexKey& key) {
    const std::uint64_t number = file.journal_segments;
    std::memcpy(changes.plaintext.data(), &number, sizeof number);
    std::memcpy(changes.plaintext.data() + 8, file.base_nonce.data(), file.base_nonce.size());
    auto sealer = security::BlobSealer::start(key);
    if (!sealer) return std::unexpected(sealer.error().context("encrypt vectors"));
    if (auto sealed = sealer->seal_in_place(changes.plaintext); !sealed)
        return std::unexpected(sealed.error().context("encrypt vectors"));
    auto tag = sealer->finish();
    if (!tag) return std::unexpected(tag.error().context("encrypt vectors"));

    const bool create = file.journal_bytes == 0;
    const std::uint64_t sealed_size = security::kBlobOverhead + changes.plaintext.size();
    std::vector<std::uint8_t> bytes;
    bytes.reserve((create ? kJournalHeaderSize : 0) + 8 + sealed_size);
    if (create) {
        bytes.insert(bytes.end(), kJournalMagic.begin(), kJournalMagic.end());
        bytes.insert(bytes.end(), file.base_nonce.begin(), file.base_nonce.end());
    }
    const auto* length = reinterpret_cast<const std::uint8_t*>(&sealed_size);
    bytes.insert(bytes.end(), length, length + sizeof sealed_size);
    bytes.insert(bytes.end(), sealer->nonce().begin(), sealer->nonce().end());
    bytes.insert(bytes.end(), changes.plaintext.begin(), changes.plaintext.end());
    bytes.insert(bytes.end(), tag->begin(), tag->end());
    if (auto written = append_durably(journal_path(file.path), create, bytes); !written)
        return std::unexpected(written.error());

    SavedVectorFile saved = file;
    saved.journal_bytes += bytes.size();
    ++saved.journal_segments;
    log_saved(changes.entries, saved.base_bytes + saved.journal_bytes);
    return saved;
}

void set_vector_file_aside(const std::filesystem::path& path, std::string_view reason) {
    const std::filesystem::path aside = unused_aside_path(path, reason);
    std::error_code renamed;
    std::filesystem::rename(path, aside, renamed);
    if (renamed) {
        log::error(kTarget, "Could not move the vector store aside",
                   {{"path", path.string()}, {"error", renamed.message()}});
        return;
    }
    log::warn(kTarget, "Vector store set aside for recovery", {{"path", aside.string()}});
    std::filesystem::rename(journal_path(path), journal_path(aside), renamed);
}

VectorStore open_vector_store(const std::filesystem::path& path, const security::IndexKey& key,
                              std::size_t dimension) {
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored)) return VectorStore(dimension);

    auto store = load_vector_store(path, key);
    if (store) return std::move(*store);

    log::error(kTarget, "Vector store cannot be read; starting with an empty store",
               {{"path", path.string()}, {"error", store.error().message()}});
    set_vector_file_aside(path, "unreadable");
    return VectorStore(dimension);
}

}  // namespace app_lib::semantic::vector_store
