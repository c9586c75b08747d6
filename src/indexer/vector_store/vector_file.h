// The vector files (vectors.bin, clip_vectors.bin): a whole store encrypted as
// one blob under the index key.
//
// Layout: "QSE1", one zero byte, then the blob (nonce, ciphertext, tag). The
// plaintext body, little-endian: entry count (u64); per entry chunk_id (i64),
// file_id (i64), length L (u64), L floats (f32); then the store's dimension
// (u64, 1 to 65536). Bytes after the dimension of an encrypted body are ignored. A
// file without the magic is an older plain body, taken as one only when it
// fits that layout exactly; it is written encrypted by the next save.
#pragma once

#include <cstddef>
#include <filesystem>

#include "indexer/vector_store/vector_store.h"
#include "lib/error.h"
#include "security/index_key_type.h"

namespace app_lib::indexer::vector_store {

// Decrypts the file piece by piece straight into the new store, which is
// returned only once the blob's tag has proved it whole; memory beyond the
// store's own is a small buffer.
Result<VectorStore> load_vector_store(const std::filesystem::path& path,
                                      const security::IndexKey& key);

// Replaces the file in one step: a failed or interrupted save leaves the
// previous file as it was. The store is not changed.
Status save_vector_store(const VectorStore& store, const std::filesystem::path& path,
                         const security::IndexKey& key);

// The store as start-up opens it: an empty store of `dimension` when the file
// does not exist. A file that exists but cannot be read is logged and renamed
// aside (its name gains ".unreadable-" and a UTC time stamp), so that the next
// save cannot destroy vectors that the right key could still recover.
VectorStore open_vector_store(const std::filesystem::path& path, const security::IndexKey& key,
                              std::size_t dimension);

}  // namespace app_lib::indexer::vector_store
