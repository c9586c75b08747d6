// The pass that keeps the text vectors in step with the stored chunks: every
// chunk that has no vector gets one, and a vector whose chunk is gone is
// dropped. Chunks are stored without vectors while no text embedder is loaded
// (a folder run, a watcher batch or a sweep that starts before the model) or
// when the vectors were dropped for another model; the pass runs once an
// embedder is there, so that such chunks do not wait for their file to be
// indexed again. It works in batches of claimed chunks (vector_claims.h), so
// it runs beside folder runs, the watcher and other passes. It is the longest
// job of the index and behaves like one: before each batch it asks whether
// to go on, and it saves the vectors (through the vector file's journal)
// every few batches, so that a pass cut short keeps what it made. A pass
// after a save that failed saves even when it makes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.h"
#include "indexer/vector_claims.h"
#include "lib/error.h"
#include "semantic/shared_vector_store.h"
#include "semantic/text_embedder.h"

namespace app_lib::indexer {

// Where a pass stands before one of its batches.
struct FillProgress {
    std::uint64_t chunks_total = 0;  // without a vector when the pass began
    std::uint64_t chunks_done = 0;   // of those, dealt with so far
    std::uint64_t files_total = 0;   // the files of those chunks
    std::uint64_t files_done = 0;    // files all of whose chunks were dealt with
    std::uint64_t added = 0;         // vectors made so far
    std::size_t batch = 0;           // chunks in the batch about to be embedded
    double seconds = 0;              // since the pass began
};

// The time a pass still needs at its pace so far; 0 before its first batch.
std::uint64_t remaining_seconds(const FillProgress& progress);

struct VectorFill {
    std::shared_ptr<db::Database> db;
    std::shared_ptr<semantic::SharedVectorStore> store;  // the text vectors
    std::shared_ptr<semantic::TextEmbedder> embedder;
    std::shared_ptr<VectorClaims> claims;
    // Only the chunks of the files under this folder; none: every chunk (and
    // then the vectors of gone chunks are dropped).
    std::optional<std::string> folder = std::nullopt;
    // Asked before each batch; false ends the pass there, its vectors saved.
    std::function<bool(const FillProgress&)> before_batch = {};
};

struct FillOutcome {
    std::uint64_t added = 0;    // vectors made for chunks that had none
    std::uint64_t dropped = 0;  // vectors of chunks that are gone
    std::uint64_t failed = 0;   // chunks the embedder gave no vector
    bool ended_early = false;   // before_batch ended it
    // The pass's last save of the vectors, which writes whatever the saves
    // before it missed.
    Status saved = {};
};

// Blocking: waits for its embedding jobs. Fails only when the chunks cannot be read.
Result<FillOutcome> fill_missing_vectors(const VectorFill& fill);

// The stored chunks of the files under `folder` that have no vector.
Result<std::uint64_t> count_chunks_without_vectors(db::Database& db,
                                                   const semantic::SharedVectorStore& store,
                                                   std::string_view folder);

}  // namespace app_lib::indexer
