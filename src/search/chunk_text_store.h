// The chunk texts the search reads, kept beside the keyword index in a file of
// their own so that a phrase test or a snippet costs one read of a few
// kilobytes and one AES-GCM opening, not a walk through the database's
// pages: the magic "QST1" and a zero byte, the store's random id, then one
// sealed record per chunk (its length, then nonce, ciphertext and tag under
// the index key) holding the chunk's id, index, location and text. Records
// are appended as chunks come in and never changed; a store with too many
// records of chunks gone is copied, live records only, into a new one. The
// database stays the source of truth: a record that cannot be read (a file
// cut short by a crash, another store) is read from the database instead.
// Read with pread, never mapped, so that what searches read does not stay in
// the process's memory.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/rows.h"
#include "db/search_index_queries.h"
#include "lib/error.h"
#include "platform/file_io.h"
#include "security/index_key_type.h"

namespace app_lib::search {

// Its name in the data folder.
inline constexpr std::string_view kChunkTextFile = "chunk_texts.bin";

// Where a chunk's record lies; a length of 0: the store holds none.
struct TextRef {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
};

using TextStoreId = std::array<std::uint8_t, 16>;

class ChunkTextStore {
  public:
    // The store at `path` when its id is `expected`, else a new empty one in
    // its place (without `writable`: none).
    static Result<std::shared_ptr<ChunkTextStore>> open(const std::filesystem::path& path,
                                                        const security::IndexKey& key,
                                                        const std::optional<TextStoreId>& expected,
                                                        bool writable);
    ~ChunkTextStore();
    ChunkTextStore(const ChunkTextStore&) = delete;
    ChunkTextStore& operator=(const ChunkTextStore&) = delete;

    const TextStoreId& id() const { return id_; }
    // Bytes in the file.
    std::uint64_t size() const { return file_.size(); }

    // Appends the chunks' records, returning where each went. One writer at a time.
    Result<std::vector<TextRef>> append(std::span<const db::ChunkView> chunks);
    // The record of chunk `chunk_id` into `out`, its texts pointing into
    // `buffer`; false when the record cannot be read or is another chunk's.
    bool read(TextRef ref, std::int64_t chunk_id, std::vector<std::uint8_t>& buffer,
              db::ChunkView& out) const;
    // A new store at this one's path (a new id) holding the records of
    // `live`, in that order, and where each went there.
    Result<std::pair<std::shared_ptr<ChunkTextStore>, std::vector<TextRef>>> copy_live(
        std::span<const TextRef> live) const;

  private:
    ChunkTextStore(std::filesystem::path path, const security::IndexKey& key,
                   platform::AppendFile file, TextStoreId id)
        : path_(std::move(path)), key_(key), file_(std::move(file)), id_(id) {}
    // Writes a new store of `records` (each a length and a sealed record) in
    // the place of `path`, and opens it.
    static Result<std::shared_ptr<ChunkTextStore>> create(
        const std::filesystem::path& path, const security::IndexKey& key,
        const std::function<Status(platform::DurableFile&)>& records = {});

    std::filesystem::path path_;
    security::IndexKey key_;
    platform::AppendFile file_;
    TextStoreId id_;
};

}  // namespace app_lib::search
