#include "indexer/vector_store/vector_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <ctime>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "indexer/vector_store/file_io.h"
#include "lib/log.h"
#include "security/blob_crypto.h"

namespace app_lib::indexer::vector_store {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the vector file body is copied as little-endian memory");

constexpr std::string_view kTarget = "app_lib::indexer::vector_store";
constexpr std::array<std::uint8_t, 5> kMagic{'Q', 'S', 'E', '1', 0};
constexpr std::size_t kEntryHeaderSize = 24;  // chunk_id, file_id, length

std::size_t body_size(const VectorStore& store) {
    std::size_t size = 8 + 8;  // count and dimension
    for (std::size_t i = 0; i < store.size(); ++i) size += kEntryHeaderSize + 4 * store.length(i);
    return size;
}

// Serialises the body into a small buffer that is sealed and written each
// time it fills, so that a save never holds a second copy of the store.
class SealedBodyWriter {
  public:
    SealedBodyWriter(security::BlobSealer& sealer, DurableFile& file)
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
    DurableFile& file_;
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

// Reads the body field by field. Every length is checked against the bytes
// that remain before anything is allocated for it.
class BodyReader {
  public:
    explicit BodyReader(std::span<const std::uint8_t> body) : body_(body) {}

    template <typename T>
    Result<T> get() {
        if (remaining() < sizeof(T)) return end_of_data(fmt::format("{} bytes", sizeof(T)));
        T value;
        std::memcpy(&value, body_.data() + position_, sizeof value);
        position_ += sizeof value;
        return value;
    }

    Status skip(std::size_t count) {
        if (remaining() < count) return end_of_data(fmt::format("{} bytes", count));
        position_ += count;
        return {};
    }

    // The bytes of `count` floats (they may sit at any alignment).
    Result<std::span<const std::uint8_t>> float_bytes(std::uint64_t count) {
        if (count > remaining() / sizeof(float))
            return end_of_data(fmt::format("{} floats", count));
        auto bytes = body_.subspan(position_, count * sizeof(float));
        position_ += bytes.size();
        return bytes;
    }

  private:
    std::size_t remaining() const { return body_.size() - position_; }

    std::unexpected<Error> end_of_data(std::string_view wanted) const {
        return fail("unexpected end of vector data at offset {}: {} wanted, {} bytes left",
                    position_, wanted, remaining());
    }

    std::span<const std::uint8_t> body_;
    std::size_t position_ = 0;
};

// The entry count and the dimension, found by walking the entry headers without
// copying anything; fails on any length that runs past the end.
struct BodyShape {
    std::uint64_t count = 0;
    std::uint64_t dimension = 0;
};

Result<BodyShape> measure_body(std::span<const std::uint8_t> body) {
    BodyReader reader(body);
    BodyShape shape;
    auto count = reader.get<std::uint64_t>();
    if (!count) return std::unexpected(count.error());
    shape.count = *count;
    for (std::uint64_t i = 0; i < shape.count; ++i) {
        if (auto ids = reader.skip(2 * sizeof(std::int64_t)); !ids)
            return std::unexpected(ids.error());
        auto length = reader.get<std::uint64_t>();
        if (!length) return std::unexpected(length.error());
        if (auto values = reader.float_bytes(*length); !values)
            return std::unexpected(values.error());
    }
    auto dimension = reader.get<std::uint64_t>();
    if (!dimension) return std::unexpected(dimension.error());
    shape.dimension = *dimension;
    return shape;
}

Result<VectorStore> parse_body(std::span<const std::uint8_t> body) {
    auto shape = measure_body(body);
    if (!shape) return std::unexpected(shape.error());

    // The body is known to be whole now, so every read below succeeds.
    VectorStore store(shape->dimension);
    store.reserve(shape->count);
    BodyReader reader(body);
    (void)reader.skip(sizeof(std::uint64_t));  // the count, known already
    std::vector<float> embedding;              // aligned scratch, reused for every entry
    for (std::uint64_t i = 0; i < shape->count; ++i) {
        const std::int64_t chunk_id = *reader.get<std::int64_t>();
        const std::int64_t file_id = *reader.get<std::int64_t>();
        const std::uint64_t length = *reader.get<std::uint64_t>();
        auto bytes = *reader.float_bytes(length);
        embedding.resize(length);
        std::memcpy(embedding.data(), bytes.data(), bytes.size());
        store.add({chunk_id, file_id, embedding});
    }
    return store;
}

bool has_magic(std::span<const std::uint8_t> file) {
    return file.size() >= kMagic.size() &&
           std::memcmp(file.data(), kMagic.data(), kMagic.size()) == 0;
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
    auto file = read_whole_file(path);
    if (!file) return std::unexpected(file.error());
    std::span<std::uint8_t> bytes = file->bytes();

    std::span<const std::uint8_t> body = bytes;
    if (has_magic(bytes)) {
        auto plaintext = security::open_blob_in_place(key, bytes.subspan(kMagic.size()));
        if (!plaintext) return std::unexpected(plaintext.error().context("decrypt vectors"));
        body = *plaintext;
    } else {
        log::info(kTarget, fmt::format("Vector store at {} is in legacy plaintext format; will be "
                                       "re-encrypted on next save",
                                       path.string()));
    }
    auto store = parse_body(body);
    if (!store) return store;
    log::info(kTarget, fmt::format("Loaded vector store: {} vectors", store->size()));
    return store;
}

Status save_vector_store(const VectorStore& store, const std::filesystem::path& path,
                         const security::IndexKey& key) {
    auto sealer = security::BlobSealer::start(key);
    if (!sealer) return std::unexpected(sealer.error().context("encrypt vectors"));
    auto file = DurableFile::create(path);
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
