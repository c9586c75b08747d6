// The vector files of the data folder: a whole store encrypted as
// one blob under the index key, and beside it a journal of the changes saved
// since, so that a save costs what changed rather than the whole store.
//
// Layout: "QSE1", one zero byte, then the blob (nonce, ciphertext, tag). The
// plaintext body, little-endian: entry count (u64); per entry chunk_id (i64),
// file_id (i64), length L (u64), L floats (f32); then the store's dimension
// (u64, 1 to 65536). Bytes after the dimension of an encrypted body are ignored. A
// file without the magic is an older plain body, taken as one only when it
// fits that layout exactly; it is written encrypted by the next save.
//
// The journal ("<file>.journal"): "QSJ1", a zero byte and the nonce of the
// file's blob, then segments, each its sealed length (u64) and a blob of its
// own whose plaintext is the segment's number (u64, from 0), the file's nonce
// again and one save's changes: the count of entries added (u64) and those
// entries as in the body; or, when the save removed saved entries, the marker
// 2^64 - 1, the count of removed entries (u64), each one's chunk_id and
// file_id (i64 each), then the count added and the entries. A segment's
// removals take out the entries of those chunk and file ids that stand before
// it; its entries follow. Removed vectors stay on disk, encrypted, until a
// save rewrites the file whole. A journal whose nonce is not the file's
// belongs to an earlier file and is ignored; reading stops at the first segment
// that is cut short or does not open (a save that was interrupted), or that
// does not hold a save's changes (a removal marker with no removals, a vector
// of another length than the store's dimension), keeping the file and the
// segments before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "security/index_key_type.h"
#include "semantic/vector_store/vector_store.h"

namespace app_lib::semantic::vector_store {

// The names of the data folder's two vector files: the text model's vectors
// and the image model's.
inline constexpr std::string_view kTextVectorFile = "vectors.bin";
inline constexpr std::string_view kImageVectorFile = "clip_vectors.bin";

// Decrypts the file piece by piece straight into the new store, which is
// returned only once the blob's tag has proved it whole; memory beyond the
// store's own is a small buffer.
Result<VectorStore> load_vector_store(const std::filesystem::path& path,
                                      const security::IndexKey& key);

// Replaces the file in one step and drops its journal: a failed or
// interrupted save leaves the previous file as it was. The store is not changed.
Status save_vector_store(const VectorStore& store, const std::filesystem::path& path,
                         const security::IndexKey& key);
Result<SavedVectorFile> write_vector_file(const VectorStore& store,
                                          const std::filesystem::path& path,
                                          const security::IndexKey& key);

std::filesystem::path journal_path(const std::filesystem::path& path);

// What a store changed since its file was written (the entries removed
// since, and those from saved_entries() on), as the plaintext of a journal
// segment, empty when nothing changed; read under the store's lock.
struct VectorChanges {
    std::vector<std::uint8_t> plaintext;
    std::size_t entries = 0;  // in the store
};
VectorChanges collect_changes(const VectorStore& store);
// The bytes that collect_changes() would add to the journal, and those of the
// store written whole.
std::uint64_t changes_size(const VectorStore& store);
std::uint64_t whole_file_size(const VectorStore& store);

// Whether the file and its journal are on disk as `file` describes them, so
// that a segment can follow.
bool journal_matches(const SavedVectorFile& file);

// Appends the changes to the journal of `file` and makes them durable; returns
// the file as it then stands. A failed or interrupted append leaves a journal
// that reads as before it.
Result<SavedVectorFile> append_changes(const SavedVectorFile& file, VectorChanges changes,
                                       const security::IndexKey& key);

// Renames the file and its journal aside (the name gains "." and `reason`, a
// "-" and a UTC time stamp), so that the next save cannot destroy vectors that
// could still be recovered; logs where they went or why they could not move.
void set_vector_file_aside(const std::filesystem::path& path, std::string_view reason);

// The store as start-up opens it: an empty store of `dimension` when the file
// does not exist. A file that exists but cannot be read is logged and set
// aside as "unreadable", so that the next save cannot destroy vectors that the
// right key could still recover.
VectorStore open_vector_store(const std::filesystem::path& path, const security::IndexKey& key,
                              std::size_t dimension);

}  // namespace app_lib::semantic::vector_store
