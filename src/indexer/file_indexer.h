// The one way a file enters the index, whatever brought it: the folder run,
// the watcher, the sweep and the re-index of scanned PDFs all call
// `index_file`, which hashes the file, leaves it alone when it holds what the
// index holds or could not be read as it is, extracts it, enriches it, chunks
// it, replaces its row and chunks in one write (which searches see within
// seconds) and queues the chunks for their vectors. The roads differ only by the options of
// pipeline.h. The chunks of many files wait for one batch; the caller embeds them (a folder run
// while it reads the next files) and saves the vector files, and only then are the files' content
// hashes stored: a stored hash means "indexed and embedded".
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/indexing_queries.h"
#include "indexer/chunker.h"
#include "indexer/embedding_step.h"
#include "indexer/pipeline.h"
#include "indexer/vector_claims.h"
#include "indexer/walker.h"
#include "lib/error.h"
#include "semantic/embedder/embedder.h"

namespace app_lib::indexer {

// The most text one file contributes, whatever its extraction gave: a
// compressed document (an 800 KB .docx) can inflate to hundreds of MB of
// text, which would become about 100,000 chunks and nearly a GB of data
// folder. 32 MiB holds the longest books and manuals many times over (they
// run to a few MB) and bounds one file's share at about 11,000 chunks. What
// lies beyond is cut, and the file's metadata says so ("text_cut").
inline constexpr std::size_t kMaxTextBytesPerFile = std::size_t{32} << 20;

// Chunks embedded together; fewer wait for more files.
inline constexpr std::size_t kEmbedBatchChunks = 64;
// The fewest chunks handed to an embedder that would otherwise wait: one
// forward pass on the processor.
inline constexpr std::size_t kSmallestBatchChunks = semantic::embedder::kCpuBatchSize;

enum class FileOutcome {
    stored,            // its row, its chunks (none for an empty text) and their queued vectors
    unchanged,         // it holds what the index holds
    left_out,          // not a file the index takes: its name, extension or size
    unreadable,        // its extraction failed
    still_unreadable,  // its extraction failed before, and it has not changed since
    not_stored,        // the database refused the write
};

struct IndexedFile {
    FileOutcome outcome = FileOutcome::stored;
    std::string reason;  // unreadable, still_unreadable and not_stored: why
    std::size_t chunks = 0;
};

class FileIndexer {
  public:
    // `extracting` is told of each file before its extraction.
    FileIndexer(const IndexingPipeline& pipeline, IndexFileOptions options,
                std::function<void(const FileNameParts&)> extracting = {});

    // `indexed`: what the index holds of the file, given by a caller that
    // leaves a file holding it alone.
    IndexedFile index_file(const WalkEntry& file, const db::IndexedFileState* indexed = nullptr);

    std::size_t pending_chunks() const { return pending_.size(); }
    // Queued or in flight.
    std::size_t chunks_awaiting_vectors() const {
        return pending_.size() + (in_flight_ ? in_flight_->job.size() : 0);
    }
    // Of the batches collected so far; none before the first.
    std::optional<double> embedding_rate() const { return embedding_rate_.chunks_per_second(); }
    bool batch_full() const { return pending_.size() >= kEmbedBatchChunks; }
    // A pass's worth of chunks waits while no batch is being embedded: the
    // embedder would idle until the batch is full.
    bool embedder_would_wait() const {
        return pending_.size() >= kSmallestBatchChunks && (!in_flight_ || in_flight_->job.ready());
    }
    // Hands the waiting chunks to the embedder as one batch, after telling
    // `announce` their number, and returns while it embeds them, so that the
    // next files are extracted, chunked and stored meanwhile. One batch is in
    // flight at a time: the one before is collected first. The vectors that
    // collection added; nothing is embedded while no text embedder is loaded.
    std::uint64_t start_embedding(const std::function<void(std::size_t)>& announce = {});
    // Waits for the batch in flight and puts its vectors in the store; the
    // vectors added.
    std::uint64_t collect_batch();
    // start_embedding, then collect_batch: every queued chunk has its vector
    // in the store (or failed to get one); the vectors added.
    std::uint64_t embed_pending(const std::function<void(std::size_t)>& announce = {});
    // Saves both vector files, then stores the hashes of the files whose
    // chunks all have their vectors on disk. Fails when a vector file could
    // not be written; those files' hashes then wait for a save that succeeds,
    // so that until then a run takes them for changed. A batch still in
    // flight is left for the next save.
    Status save_vectors();

    // Removes a vanished file from the index: its row and chunks, its vectors
    // in both stores and what was remembered of it. False when the index had
    // no row for it.
    bool remove_file(const std::string& path);

  private:
    struct BatchInFlight {
        EmbeddingJob job;
        std::vector<ClaimedChunks> claims;  // held until the batch is in the store
    };

    bool admits(const WalkEntry& file) const;
    std::optional<std::string> remembered_refusal(const WalkEntry& file,
                                                  const std::string& path_text);
    void note_refusal(const WalkEntry& file, const std::string& path_text,
                      const std::string& reason);
    void queue_chunks(const db::StoredFile& stored, std::vector<TextChunk> chunks,
                      std::optional<std::string> hash, bool enrichment_pending);
    void precompute_summary(std::int64_t file_id, const FileNameParts& name,
                            const std::vector<TextChunk>& chunks);
    // A file was stored or removed: searches find it within seconds,
    // whatever its vectors' state.
    void index_changed();

    const IndexingPipeline& pipeline_;
    IndexFileOptions options_;
    std::function<void(const FileNameParts&)> extracting_;
    ExtensionSet disabled_;
    SkippedPlaces skipped_places_ = SkippedPlaces::of_this_user();
    std::vector<PendingChunk> pending_;
    std::vector<ClaimedChunks> pending_claims_;
    std::optional<BatchInFlight> in_flight_;
    EmbeddingRate embedding_rate_;
    PendingContentHashes content_hashes_;
};

// The file at `path` indexed again, as a changed file is (the watcher's and
// the scanned-PDF pass's road). A file that cannot be looked at is
// unreadable; a path that is no regular file (a folder, a link) is left out.
IndexedFile index_changed_file(FileIndexer& indexer, const std::string& path);
// The same, as true when its index entry changed and false when it is no
// file the index takes. Fails, with the index unchanged, when the file cannot
// be looked at or read, or its row cannot be written.
Result<bool> reindex_changed_file(FileIndexer& indexer, const std::string& path);

// The file at `path` as a walk lists it; none when it is no regular file (a
// folder, a link), an error when it cannot be looked at.
Result<std::optional<WalkEntry>> file_entry(const std::filesystem::path& path);

// Whether a path is gone for certain: "not found", never another error (a
// drive that cannot be read loses nothing).
bool is_gone(const std::filesystem::path& path);

}  // namespace app_lib::indexer
