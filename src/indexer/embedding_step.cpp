#include "indexer/embedding_step.h"

#include <algorithm>

#include "indexer/blocking_job.h"
#include "indexer/crash_point.h"
#include "lib/log.h"
#include "ml/parallel.h"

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
    if (!embedded) file->second.failed = true;
    settle(file);
}

void PendingContentHashes::settle(std::unordered_map<std::int64_t, Waiting>::iterator file) {
    if (file->second.chunks_left > 0) return;
    if (!file->second.failed)
        embedded_.push_back(
            {file->first, std::move(file->second.hash), file->second.enrichment_pending});
    waiting_.erase(file);
}

void PendingContentHashes::vectors_saved(db::Database& db) {
    if (auto written = db::set_content_hashes(db, embedded_); !written) {
        log::warn(kTarget, "Failed to store content hashes: " + written.error().message());
    }
    embedded_.clear();
}

Result<semantic::embedder::BatchEmbeddings> embed_texts_blocking(
    runtime::Runtime& runtime, std::shared_ptr<semantic::TextEmbedder> embedder,
    std::vector<std::string> texts, std::size_t dimension) {
    auto joined = spawn_result_job(runtime, [embedder = std::move(embedder),
                                             texts = std::move(texts), dimension] {
                      const ml::BackgroundKernels background;
                      return embedder->embed_texts(texts, dimension);
                  }).get();
    if (!joined) return fail(joined.error().context("spawn_blocking join error"));
    return std::move(*joined);
}

std::uint64_t embed_pending_chunks(const std::vector<PendingChunk>& batch,
                                   std::shared_ptr<semantic::TextEmbedder> embedder,
                                   IndexingPipeline& pipeline, PendingContentHashes& hashes) {
    std::vector<std::string> texts;
    texts.reserve(batch.size());
    for (const PendingChunk& chunk : batch) texts.push_back(chunk.text);
    const std::size_t dimension =
        pipeline.vector_store->read([](const auto& store) { return store.dimension(); });
    auto vectors =
        embed_texts_blocking(*pipeline.runtime, std::move(embedder), std::move(texts), dimension);
    if (!vectors) {
        log::warn(kTarget, "Batch embedding failed: " + vectors.error().message());
        for (const PendingChunk& chunk : batch) hashes.chunk_embedded(chunk.file_id, false);
        return 0;
    }
    if (auto failure = first_failure(*vectors))
        log::warn(kTarget, "Batch embedding failed: " + *failure);

    std::uint64_t added = 0;
    pipeline.vector_store->write([&](semantic::vector_store::VectorStore& store) {
        store.reserve(store.size() + batch.size(),
                      (store.size() + batch.size()) * store.dimension());
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const bool fits =
                i < vectors->size() && (*vectors)[i] && (*vectors)[i]->size() == store.dimension();
            if (fits) {
                store.add({batch[i].chunk_id, batch[i].file_id, *(*vectors)[i]});
                ++added;
            }
            hashes.chunk_embedded(batch[i].file_id, fits);
        }
    });
    return added;
}

bool save_vector_files(IndexingPipeline& pipeline) {
    reach_before_vector_save();
    bool text_saved = false;
    if (pipeline.vectors_path) {
        auto saved = pipeline.vector_store->save(*pipeline.vectors_path, pipeline.vectors_key);
        if (!saved) log::warn(kTarget, "Failed to save vector store: " + saved.error().message());
        text_saved = saved.has_value();
    }
    // An emptied store is saved too, so that its removed vectors leave the disk.
    if (pipeline.clip_vectors_path && pipeline.clip_vector_store &&
        !pipeline.clip_vector_store->read(
            [](const auto& store) { return store.empty() && !store.removed_since_save(); })) {
        auto saved =
            pipeline.clip_vector_store->save(*pipeline.clip_vectors_path, pipeline.vectors_key);
        if (!saved)
            log::warn(kTarget, "Failed to save CLIP vector store: " + saved.error().message());
    }
    return text_saved;
}

}  // namespace app_lib::indexer
