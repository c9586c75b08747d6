/*
 * Embeds batches of chunk texts on threads of their own and brings the results back to the vector
 * store. A job starts its thread when built; finishing it waits for the vectors, adds those that
 * fit and reports each chunk to the pending hashes. A file's hash is held until its last chunk is
 * reported and is dropped if one of them failed. Hashes that pass gather in memory until a
 * separate call writes them to the database.
 */
#include "indexer/embedding_step.h"

#include <algorithm>
#include <exception>

#include "indexer/crash_point.h"
#include "lib/blocking_check.h"
#include "lib/log.h"
#include "ml/thread_scratch.h"
#include "platform/parallel.h"
#include "platform/thread_priority.h"

namespace app_lib::indexer {
namespace {

constexpr std::string_view kTarget = "app_lib::indexer";

// The first per-text failure of a batch, if any.
std::optional<std::string> first_failure(const semantic::embedder::BatchEmbeddings& vectors) {
    for (const auto& vector : vectors) {
        if (!vector) return vector.error().message();
    }
    return std::nullopt;
}

}  // namespace

// Must run before the file's chunks are reported, since a report for an unknown file is ignored.
// Storing the same file again replaces its entry and its count. A file with 0 chunks settles at
// once.
void PendingContentHashes::file_stored(std::int64_t file_id, std::optional<std::string> hash,
                                       std::size_t chunk_count, bool enrichment_pending) {
    if (!hash) return;
    settle(
        waiting_
            .insert_or_assign(file_id, Waiting{std::move(*hash), chunk_count, enrichment_pending})
            .first);
}

void PendingContentHashes::chunk_embedded(std::int64_t file_id, bool embedded) {
    auto file = waiting_.find(file_id);
    if (file == waiting_.end()) return;
    if (file->second.chunks_left > 0) --file->second.chunks_left;
    // One failure marks the file for good, but counting goes on so that the entry is still removed
    // after its last chunk. With 3 chunks split over two batches, the count goes 3, 2, 1, 0 and
    // only the 0 settles it.
    if (!embedded) file->second.failed = true;
    settle(file);
}

void PendingContentHashes::settle(std::unordered_map<std::int64_t, Waiting>::iterator file) {
    if (file->second.chunks_left > 0) return;
    // The hash is moved out before the erase, which ends the iterator; callers must not use it
    // after this.
    if (!file->second.failed)
        embedded_.push_back(
            {file->first, std::move(file->second.hash), file->second.enrichment_pending});
    waiting_.erase(file);
}

void PendingContentHashes::vectors_saved(db::Database& db) {
    if (auto written = db::set_content_hashes(db, embedded_); !written) {
        log::warn(kTarget, "Failed to store content hashes: " + written.error().message());
    }
    // Cleared after a failed write too, so those hashes are not tried again by the next call.
    embedded_.clear();
}

// The thread writes through a raw pointer to the heap-held outcome, whose address does not depend
// on where this object lives. The outcome must therefore exist before the thread starts and
// outlast it.
BackgroundEmbedding::BackgroundEmbedding(std::shared_ptr<semantic::TextEmbedder> embedder,
                                         std::vector<std::string> texts, std::size_t dimension)
    : outcome_(std::make_unique<Outcome>()),
      thread_([outcome = outcome_.get(), embedder = std::move(embedder), texts = std::move(texts),
               dimension] {
          platform::lower_this_thread_priority();
          const auto started = std::chrono::steady_clock::now();
          {
              const platform::BackgroundKernels background;
              // An exception leaving a thread's function would end the process, so each one
              // becomes an error result.
              try {
                  outcome->result = embedder->embed_texts(texts, dimension);
              } catch (const std::exception& error) {
                  outcome->result = fail("batch embedding panicked: {}", error.what());
              } catch (...) {
                  outcome->result = fail("batch embedding panicked");
              }
          }
          outcome->took = std::chrono::steady_clock::now() - started;
          // Stored last with release order: a reader that sees the flag through an acquiring load
          // also sees the result and the time taken.
          outcome->ready.store(true, std::memory_order_release);
      }) {}

BackgroundEmbedding::~BackgroundEmbedding() {
    // Not joinable once the result was fetched. Otherwise the wait is needed: destroying a
    // joinable thread ends the process, and the thread still writes to the outcome.
    if (!thread_.joinable()) return;
    runtime::expect_blocking_wait("waiting for a dropped batch's vectors");
    thread_.join();
}

// Good for one call: it joins the thread and moves the result out.
Result<semantic::embedder::BatchEmbeddings> BackgroundEmbedding::get() {
    runtime::expect_blocking_wait("waiting for a batch's vectors");
    thread_.join();
    return std::move(outcome_->result);
}

void EmbeddingRate::add(std::size_t chunks, std::chrono::steady_clock::duration took) {
    batches_.emplace_back(chunks, std::chrono::duration<double>(took).count());
    if (batches_.size() > kBatches) batches_.pop_front();
}

// Total chunks over total time, so long batches weigh more: 64 chunks in 2 s and 8 in 1 s give 72
// / 3 = 24, not the 20 that averaging 32 and 8 would give. None without chunks or measured time.
std::optional<double> EmbeddingRate::chunks_per_second() const {
    std::size_t chunks = 0;
    double seconds = 0;
    for (const auto& [count, took] : batches_) {
        chunks += count;
        seconds += took;
    }
    if (chunks == 0 || !(seconds > 0)) return std::nullopt;
    return double(chunks) / seconds;
}

Result<semantic::embedder::BatchEmbeddings> embed_texts_blocking(
    std::shared_ptr<semantic::TextEmbedder> embedder, std::vector<std::string> texts,
    std::size_t dimension) {
    return BackgroundEmbedding(std::move(embedder), std::move(texts), dimension).get();
}

namespace {

// Leaves the batch its ids, which finishing the job needs, but its texts are moved from and must
// not be read again.
std::vector<std::string> take_texts(std::vector<PendingChunk>& batch) {
    std::vector<std::string> texts;
    texts.reserve(batch.size());
    for (PendingChunk& chunk : batch) texts.push_back(std::move(chunk.text));
    return texts;
}

}  // namespace

EmbeddingJob::EmbeddingJob(std::vector<PendingChunk> batch,
                           std::shared_ptr<semantic::TextEmbedder> embedder,
                           const IndexingPipeline& pipeline)
    : batch_(std::move(batch)),
      embedding_(std::move(embedder), take_texts(batch_),
                 pipeline.vector_store->read([](const auto& store) { return store.dimension(); })) {
}

// Vectors are matched to chunks by index. If the second of three chunks from files 7, 7 and 9
// fails, 2 is returned and file 7 loses its hash, while file 9 is counted down as embedded.
std::uint64_t EmbeddingJob::finish(const IndexingPipeline& pipeline, PendingContentHashes& hashes) {
    auto vectors = embedding_.get();
    if (!vectors) {
        log::warn(kTarget, "Batch embedding failed: " + vectors.error().message());
        // The chunks are reported even when the whole batch failed, or their files would wait
        // forever.
        for (const PendingChunk& chunk : batch_) hashes.chunk_embedded(chunk.file_id, false);
        return 0;
    }
    if (auto failure = first_failure(*vectors))
        log::warn(kTarget, "Batch embedding failed: " + *failure);

    std::uint64_t added = 0;
    pipeline.vector_store->write([&](semantic::vector_store::VectorStore& store) {
        for (std::size_t i = 0; i < batch_.size(); ++i) {
            // The dimension was read when the job started, so it is compared again with the
            // store's present one under the write access.
            const bool fits =
                i < vectors->size() && (*vectors)[i] && (*vectors)[i]->size() == store.dimension();
            if (fits) {
                store.add({batch_[i].chunk_id, batch_[i].file_id, *(*vectors)[i]});
                ++added;
            }
            hashes.chunk_embedded(batch_[i].file_id, fits);
        }
    });
    return added;
}

// The slot may be empty; the working buffers are released either way.
void release_batch_memory(const semantic::TextEmbedderSlot& embedder) {
    if (auto loaded = embedder.get()) loaded->release_batch_buffers();
    ml::release_working_buffers();
}

Status save_vector_files(const IndexingPipeline& pipeline) {
    reach_before_vector_save();
    Status text_saved;
    if (pipeline.vector_store->path()) {
        text_saved = pipeline.vector_store->save();
        if (!text_saved)
            log::warn(kTarget, "Failed to save vector store: " + text_saved.error().message());
    }
    // An emptied store is saved too, so that its removed vectors leave the disk.
    if (pipeline.clip_vector_store && !pipeline.clip_vector_store->read([](const auto& store) {
            return store.empty() && !store.removed_since_save();
        })) {
        auto saved = pipeline.clip_vector_store->save();
        if (!saved) {
            log::warn(kTarget, "Failed to save CLIP vector store: " + saved.error().message());
            // Both stores are tried whatever happens to the first. When both fail, both are logged
            // and the text store's error is the one returned.
            if (text_saved) return saved;
        }
    }
    return text_saved;
}

}  // namespace app_lib::indexer
