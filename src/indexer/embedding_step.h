// Embedding and storing of chunk vectors for the file indexer: stored chunks
// wait in a batch, are embedded together as background work while the
// indexer goes on with the next files, and are appended to the text vector
// store; the vector files are saved from snapshots. A file's
// content hash waits here too, and reaches the database only once all its
// chunks have vectors and those vectors are on disk: a stored hash means
// "indexed and embedded", so a file whose embedding failed is tried again.
// A file stored while no embedder is loaded gets its hash at the next save;
// its chunks get their vectors from the pass of missing_vectors.h.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "db/database.h"
#include "db/indexing_queries.h"
#include "indexer/pipeline.h"

namespace app_lib::indexer {

// A stored chunk row waiting for its vector.
struct PendingChunk {
    std::int64_t chunk_id = 0;
    std::int64_t file_id = 0;
    std::string text;
};

class PendingContentHashes {
  public:
    // A file was stored and its `chunk_count` chunks queued for vectors;
    // `enrichment_pending`: without the model work of a folder run.
    void file_stored(std::int64_t file_id, std::optional<std::string> hash, std::size_t chunk_count,
                     bool enrichment_pending = false);
    // One chunk of the file got its vector, or failed to.
    void chunk_embedded(std::int64_t file_id, bool embedded);
    // The text vectors are on disk: writes the hashes of the files whose
    // chunks all have vectors, in one transaction.
    void vectors_saved(db::Database& db);

  private:
    struct Waiting {
        std::string hash;
        std::size_t chunks_left = 0;
        bool enrichment_pending = false;
        bool failed = false;
    };
    void settle(std::unordered_map<std::int64_t, Waiting>::iterator file);

    std::unordered_map<std::int64_t, Waiting> waiting_;
    std::vector<db::FileContentHash> embedded_;
};

// A batch embedded as background work on a thread of its own, lowered for
// good and ended with the batch: its kernel calls then take pieces beside the
// background pool's workers at their priority. The caller goes on meanwhile.
class BackgroundEmbedding {
  public:
    BackgroundEmbedding(std::shared_ptr<semantic::TextEmbedder> embedder,
                        std::vector<std::string> texts, std::size_t dimension);
    BackgroundEmbedding(BackgroundEmbedding&&) = default;
    BackgroundEmbedding& operator=(BackgroundEmbedding&&) = delete;
    // Waits for a batch still being embedded, as get() does.
    ~BackgroundEmbedding();
    // True once get() would not wait.
    bool ready() const { return outcome_->ready.load(std::memory_order_acquire); }
    // The vectors, or the embedder's error, or what the embedding threw. Once only.
    Result<semantic::embedder::BatchEmbeddings> get();
    // How long the embedding took; once ready.
    std::chrono::steady_clock::duration took() const { return outcome_->took; }

  private:
    struct Outcome {
        Result<semantic::embedder::BatchEmbeddings> result;
        std::chrono::steady_clock::duration took{};
        std::atomic<bool> ready{false};
    };
    // On the heap, where the thread writes it, so that the embedding moves.
    std::unique_ptr<Outcome> outcome_;
    std::jthread thread_;  // after outcome_: joined before it goes
};

// A batch of chunks whose vectors are being made as background work while the
// caller goes on; `finish` waits for them and appends a vector per chunk to
// the text store.
class EmbeddingJob {
  public:
    // Takes the texts of `batch`.
    EmbeddingJob(std::vector<PendingChunk> batch, std::shared_ptr<semantic::TextEmbedder> embedder,
                 const IndexingPipeline& pipeline);
    // The number of vectors added; an embedding failure is logged and adds
    // nothing. Once only.
    std::uint64_t finish(const IndexingPipeline& pipeline, PendingContentHashes& hashes);
    // True once finish() would not wait for the vectors.
    bool ready() const { return embedding_.ready(); }
    std::size_t size() const { return batch_.size(); }
    // How long the vectors took; once finished.
    std::chrono::steady_clock::duration took() const { return embedding_.took(); }

  private:
    std::vector<PendingChunk> batch_;
    BackgroundEmbedding embedding_;
};

// Chunks embedded per second by the last few batches.
class EmbeddingRate {
  public:
    void add(std::size_t chunks, std::chrono::steady_clock::duration took);
    // None before the first batch.
    std::optional<double> chunks_per_second() const;

  private:
    static constexpr std::size_t kBatches = 8;
    std::deque<std::pair<std::size_t, double>> batches_;  // chunks, seconds
};

// A BackgroundEmbedding, waited for.
Result<semantic::embedder::BatchEmbeddings> embed_texts_blocking(
    std::shared_ptr<semantic::TextEmbedder> embedder, std::vector<std::string> texts,
    std::size_t dimension);

// Gives back what batch embedding keeps for the next batch (the text
// embedder's working buffers and the kernel pools' per-thread ones) and the
// heap's free pages, once a piece of indexing work has ended: a program
// started afresh holds none of it.
void release_batch_memory(const semantic::TextEmbedderSlot& embedder);

// Saves the text store (also when empty) and the image store (only when it
// holds an entry or lost one); failures are logged. Fails, with the first
// store's error, unless both reached their files.
Status save_vector_files(const IndexingPipeline& pipeline);

}  // namespace app_lib::indexer
