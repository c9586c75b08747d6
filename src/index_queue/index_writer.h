// Writes of single files beside the folder runs: the re-index of one changed
// file and the removal of a vanished one, as the watcher and the sweep make
// them. Each holds the path's lock for its writes, so that no folder run,
// watcher batch or sweep writes the same file at the same time. A re-indexed
// file's content hash waits in its writer until the caller has saved the
// vectors, as in a folder run: a stored hash means "indexed and embedded", so
// the next folder run skips the file and a crash before the save does not.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "db/database.h"
#include "indexer/embedding_step.h"
#include "indexer/extraction_job.h"
#include "indexer/path_locks.h"
#include "indexer/vector_claims.h"
#include "lib/error.h"
#include "lib/runtime.h"
#include "semantic/shared_vector_store.h"
#include "semantic/text_embedder.h"

namespace app_lib::index_queue {

class IndexingHost;
struct IndexingHandles;

// The text embedder to use now; none while no model is loaded.
using EmbedderSource = std::function<std::shared_ptr<semantic::TextEmbedder>()>;

struct IndexWriter {
    std::shared_ptr<db::Database> db;
    std::shared_ptr<semantic::SharedVectorStore> vector_store;
    std::shared_ptr<semantic::SharedVectorStore> clip_vector_store;
    std::shared_ptr<semantic::TextEmbedder> embedder;  // none: chunks are stored without vectors
    std::shared_ptr<indexer::PathLocks> path_locks;
    std::shared_ptr<indexer::VectorClaims> vector_claims;
    std::shared_ptr<indexer::FileExtraction> extraction;
    runtime::Runtime* runtime = nullptr;
    std::chrono::milliseconds extraction_timeout = std::chrono::seconds(60);
    // The hashes of the files re-indexed through this writer (and its copies).
    std::shared_ptr<indexer::PendingContentHashes> content_hashes =
        std::make_shared<indexer::PendingContentHashes>();
};

// The writer over the application's handles, with the embedder that `embedder`
// gives now; an empty source reads the state's embedder slot.
IndexWriter index_writer(IndexingHost& app, const EmbedderSource& embedder = {});

// Extracts the file again and replaces its row, chunks and vectors in one
// write; an empty text leaves the row with no chunks. Files outside the
// indexed sizes, of a disabled extension or images are left as they are and
// count as success. True when the index changed. Fails, with the index
// unchanged, when the file cannot be read or extracted, or its row cannot be
// written.
Result<bool> reindex_changed_file(const IndexWriter& writer, const std::string& path);

// Saves the text vector file of the state, then stores the hashes of the files
// re-indexed through `writer` whose chunks all got their vectors. A failed
// save keeps the vectors in memory for the next one and stores no hash.
Status save_text_vectors(IndexingHandles& state, const IndexWriter& writer);

// Removes the row of a vanished file, its chunks and its vectors in both
// stores. False when the index had no row for the path.
bool remove_file(const IndexWriter& writer, const std::string& path);

// Whether a path is gone for certain: "not found", never another error (a
// drive that cannot be read loses nothing).
bool is_gone(const std::filesystem::path& path);

}  // namespace app_lib::index_queue
