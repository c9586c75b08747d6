#include "indexer/vector_store/vector_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "lib/log.h"
#include "platform/file_io.h"
#include "security/blob_crypto.h"

namespace app_lib::indexer::vector_store {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the vector file body is copied as little-endian memory");

constexpr std::string_view kTarget = "app_lib::indexer::vector_store";
constexpr std::array<std::uint8_t, 5> kMagic{'Q', 'S', 'E', '1', 0};
constexpr std::size_t kEntryHeaderSize = 24;  // chunk_id, file_id, length
// Far above any embedding model's, so that a larger one can only be damage.
constexpr std::uint64_t kMaxDimension = std::uint64_t{1} << 16;

std::size_t body_size(const VectorStore& store) {
    std::size_t size = 8 + 8;  // count and dimension
    for (std::size_t i = 0; i < store.size(); ++i) size += kEntryHeaderSize + 4 * store.length(i);
    return size;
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
               std::optional<security::BlobOpener> opener)
        : file_(std::move(file)), opener_(std::move(opener)), unread_(body_size) {}

    bool encrypted() const { return opener_.has_value(); }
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
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kBufferSize);
    std::uint64_t unread_;        // body bytes still in the file
    std::size_t position_ = 0;    // next byte of the buffer
    std::size_t filled_ = 0;      // bytes in the buffer
    std::uint64_t consumed_ = 0;  // body bytes handed out
};

// Reads count, entries and dimension into a store. Every declared size is
// checked against the bytes that remain before anything is reserved for it, so
// the memory taken never exceeds what the file itself holds.
Result<VectorStore> parse_body(BodyStream& body) {
    auto count = body.get<std::uint64_t>();
    if (!count) return std::unexpected(count.error());
    constexpr std::uint64_t kTail = sizeof(std::uint64_t);  // the dimension
    if (body.remaining() < kTail || *count > (body.remaining() - kTail) / kEntryHeaderSize) {
        return body.end_of_data(fmt::format("{} entries", *count));
    }
    const std::uint64_t value_bytes = body.remaining() - kTail - *count * kEntryHeaderSize;

    VectorStore store(0);
    std::jthread mapping = store.prepare_load(*count, value_bytes / sizeof(float));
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
    store.finish_load();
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
    return BodyStream(std::move(file), blob_size - security::kBlobOverhead, std::move(*opener));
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

// "20261217T193815Z": sorts by time and is safe in any file name.
std::string utc_stamp() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// "<name>.unreadable-<stamp>", with a counter when that name is taken, so that
// an earlier unreadable file is never replaced.
std::filesystem::path unused_aside_path(const std::filesystem::path& path) {
    std::filesystem::path base = path;
    base += ".unreadable-" + utc_stamp();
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
    Result<VectorStore> store = [&]() -> Result<VectorStore> {
        try {
            return parse_body(*body);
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
    if (!body->encrypted()) {
        log::info(kTarget, fmt::format("Vector store at {} is in legacy plaintext format; will be "
                                       "re-encrypted on next save",
                                       path.string()));
    }
    log::info(kTarget, fmt::format("Loaded vector store: {} vectors", store->size()));
    return store;
}

Status save_vector_store(const VectorStore& store, const std::filesystem::path& path,
                         const security::IndexKey& key) {
    auto sealer = security::BlobSealer::start(key);
    if (!sealer) return std::unexpected(sealer.error().context("encrypt vectors"));
    auto file = platform::DurableFile::create(path);
    if (!file) return std::unexpected(file.error());

    SealedBodyWriter body(*sealer, *file);
    if (auto put = file->write(kMagic); !put) return put;
    if (auto put = file->write(sealer->nonce()); !put) return put;
    if (auto put = write_sealed_body(store, body); !put) return put;
    auto tag = sealer->finish();
    if (!tag) return std::unexpected(tag.error().context("encrypt vectors"));
    if (auto put = file->write(*tag); !put) return put;
    if (auto committed = file->commit(); !committed) return committed;

    const std::size_t file_size = kMagic.size() + body_size(store) + security::kBlobOverhead;
    log::info(kTarget, fmt::format("Saved encrypted vector store: {} vectors, {:.1f} MB on disk",
                                   store.size(), static_cast<double>(file_size) / 1048576.0));
    return {};
}

VectorStore open_vector_store(const std::filesystem::path& path, const security::IndexKey& key,
                              std::size_t dimension) {
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored)) return VectorStore(dimension);

    auto store = load_vector_store(path, key);
    if (store) return std::move(*store);

    const std::filesystem::path aside = unused_aside_path(path);
    log::error(kTarget, "Vector store cannot be read; starting with an empty store",
               {{"path", path.string()}, {"error", store.error().message()}});
    std::error_code renamed;
    std::filesystem::rename(path, aside, renamed);
    if (renamed) {
        log::error(kTarget, "Could not move the unreadable vector store aside",
                   {{"path", path.string()}, {"error", renamed.message()}});
    } else {
        log::warn(kTarget, "Unreadable vector store kept for recovery", {{"path", aside.string()}});
    }
    return VectorStore(dimension);
}

}  // namespace app_lib::indexer::vector_store
