/*
 * Brings the index of a single file up to date: it extracts and chunks the text, replaces the
 * stored row, embeds the chunks and adds their vectors to the store in memory. The content hash
 * travels apart from the row: it is handed to the pending hashes with the number of chunk results
 * to expect, and `save_text_vectors` releases it once the vectors are on disk. Callers therefore
 * save after their re-indexing or removals. Where path locks are given, writing and removing the
 * same path exclude each other.
 */
#include "index_queue/index_writer.h"

#include <filesystem>

#include "index_queue/indexing_host.h"
#include "indexer/chunker.h"
#include "indexer/crash_point.h"
#include "indexer/embedding_step.h"
#include "indexer/extraction_job.h"
#include "indexer/file_store.h"
#include "indexer/walker.h"
#include "lib/json.h"
#include "lib/log.h"
#include "lib/utf8.h"

namespace app_lib::index_queue {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "app_lib::indexer::watcher";

// Looks into the slot at each call, so a model loaded after this source was made is still found.
// An absent or empty slot gives null, which means indexing without vectors.
EmbedderSource slot_embedder(IndexingHandles& state) {
    return [slot = state.embedder]() -> std::shared_ptr<semantic::TextEmbedder> {
        if (!slot) return nullptr;
        auto loaded = slot->lock();
        if (!*loaded) return nullptr;
        return semantic::loaded_text_embedder(**loaded);
    };
}

Result<indexer::extractor::ExtractedContent> extract(const IndexWriter& writer,
                                                     const fs::path& path) {
    using Kind = indexer::ExtractionFailure::Kind;
    // Fails rather than giving empty text, because the caller would take empty text as content and
    // replace the row with one without chunks.
    if (!writer.extraction) return fail("indexing needs the file extraction service");
    auto extracted = writer.extraction->extract(path, writer.extraction_timeout);
    if (extracted) return std::move(*extracted);
    if (extracted.error().kind == Kind::timed_out)
        return fail("Extraction timed out after {}",
                    indexer::seconds_text(writer.extraction_timeout));
    return fail(extracted.error().message);
}

// Embeds the stored chunks in one call and appends their vectors; a failed
// embedding leaves the chunks without vectors, and the file without its hash.
void embed_chunks(const IndexWriter& writer, const db::StoredFile& stored,
                  std::vector<std::string> texts, std::optional<std::string> hash) {
    // In each branch the count given to `file_stored` equals the number of `chunk_embedded` calls
    // that follow for this file; a change here must keep the two equal.
    indexer::PendingContentHashes& hashes = *writer.content_hashes;
    if (!writer.embedder || texts.empty()) {
        // Without a model the pass over chunks without vectors gives them theirs.
        hashes.file_stored(stored.file_id, std::move(hash), 0);
        return;
    }
    // A pass over chunks without vectors may have taken some since the store.
    const indexer::ClaimedChunks claimed(writer.vector_claims, stored.chunk_ids);
    std::vector<std::int64_t> ids;
    if (claimed.ids().size() == stored.chunk_ids.size()) {
        ids = stored.chunk_ids;
    } else {
        std::vector<std::string> kept;
        // Ids and texts are filtered together so that equal indexes still belong together. If
        // chunks 7, 8, 9 were stored and 8 is claimed elsewhere, ids become 7, 9 with the first
        // and third text.
        for (std::size_t i = 0; i < stored.chunk_ids.size() && i < texts.size(); ++i) {
            if (!claimed.holds(stored.chunk_ids[i])) continue;
            ids.push_back(stored.chunk_ids[i]);
            kept.push_back(std::move(texts[i]));
        }
        texts = std::move(kept);
    }
    // Registered before any chunk result is reported, and counting only the chunks claimed here.
    hashes.file_stored(stored.file_id, std::move(hash), ids.size());
    if (texts.empty()) return;
    // Read beforehand so that the embedding, the slow part, runs outside the store's `read` and
    // `write`.
    const std::size_t dimension =
        writer.vector_store->read([](const auto& store) { return store.dimension(); });
    auto vectors = indexer::embed_texts_blocking(*writer.runtime, writer.embedder, std::move(texts),
                                                 dimension);
    if (!vectors) {
        // Each expected chunk is reported as failed, so the count given above is used up.
        for (std::size_t i = 0; i < ids.size(); ++i) hashes.chunk_embedded(stored.file_id, false);
        return;
    }
    writer.vector_store->write([&](semantic::vector_store::VectorStore& store) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // Tested per chunk against the store as it is now: a missing vector or one of another
            // size fails alone, and the others are still added.
            const bool fits =
                i < vectors->size() && (*vectors)[i] && (*vectors)[i]->size() == store.dimension();
            if (fits) store.add({ids[i], stored.file_id, *(*vectors)[i]});
            hashes.chunk_embedded(stored.file_id, fits);
        }
    });
}

}  // namespace

// The embedder is resolved once, here. A writer keeps the model it found, or none, even if the
// slot changes later.
IndexWriter index_writer(IndexingHost& app, const EmbedderSource& embedder) {
    IndexingHandles& state = app.indexing();
    return {.db = state.db,
            .vector_store = state.vector_store,
            .clip_vector_store = state.clip_vector_store,
            .embedder = embedder ? embedder() : slot_embedder(state)(),
            .path_locks = state.path_locks,
            .vector_claims = state.vector_claims,
            .extraction = state.extraction,
            .runtime = &app.runtime()};
}

// True means the row was replaced, false that the file was passed over and its existing entries
// kept, and an error that it could not be read, extracted or stored.
Result<bool> reindex_changed_file(const IndexWriter& writer, const std::string& path_text) {
    const fs::path path(path_text);
    std::error_code error;
    const std::uint64_t size = fs::file_size(path, error);
    if (error) return fail("{}: {}", path_text, error.message());
    // A file of exactly the maximum size is still indexed.
    if (size == 0 || size > indexer::kMaxIndexedFileBytes) return false;
    const auto modified = fs::last_write_time(path, error);
    // A missing time does not stop the indexing; the row is then stored without one.
    const bool has_time = !error;

    const indexer::FileNameParts name = indexer::file_name_parts(path);
    if (!name.extension.empty()) {
        const indexer::ExtensionSet disabled = indexer::disabled_extensions(*writer.db);
        // Lower-cased for the comparison, so that "PDF" is matched by a disabled "pdf".
        if (disabled.contains(utf8::to_lower(name.extension))) {
            log::debug(kTarget, "Watcher: skipping disabled extension " + path_text);
            return false;
        }
    }
    if (indexer::is_image_extension(name.extension)) {
        log::debug(kTarget, fmt::format("Watcher: skipping image {} (enrichment is pipeline-only; "
                                        "existing index preserved)",
                                        name.name));
        return false;
    }

    // Taken before the extraction, so that a change made meanwhile makes the
    // hash, and the time stored with it, older than what the disk holds.
    std::optional<std::string> hash = indexer::hash_file(path);
    auto content = extract(writer, path);
    if (!content) return fail(content.error());
    // Empty text still replaces the row: the old chunks and vectors go with it.
    indexer::FileToStore file{
        .path_text = path_text,
        .name = name,
        .size_bytes = size,
        .modified = has_time ? std::optional(modified) : std::nullopt,
        .metadata_json =
            content->metadata ? std::optional(json::dump(*content->metadata)) : std::nullopt,
        .chunks = indexer::is_blank(content->text)
                      ? std::vector<indexer::TextChunk>{}
                      : indexer::chunk_text(content->text, indexer::kChunkWords,
                                            indexer::kChunkOverlapWords)};

    // Locked only after the extraction, so a slow file does not hold up others on its path. The
    // lock then lasts until the return, so `remove_file` cannot come between the new row and its
    // vectors. Without path locks this object owns nothing.
    std::unique_lock<std::mutex> writing;
    if (writer.path_locks) writing = writer.path_locks->lock(path_text);
    auto stored = indexer::store_file(*writer.db, file,
                                      {*writer.vector_store, writer.clip_vector_store.get()});
    if (!stored) return fail(stored.error());
    std::vector<std::string> texts;
    texts.reserve(file.chunks.size());
    // The texts are moved out only after `store_file` has used them, and in chunk order, since
    // `embed_chunks` pairs them with the chunk ids by index.
    for (indexer::TextChunk& chunk : file.chunks) texts.push_back(std::move(chunk.text));
    embed_chunks(writer, *stored, std::move(texts), std::move(hash));
    log::debug(kTarget, fmt::format("Watcher: reindexed {} ({} chunks)", path_text,
                                    stored->chunk_ids.size()));
    return true;
}

Status save_text_vectors(IndexingHandles& state, const IndexWriter& writer) {
    indexer::reach_before_vector_save();
    if (auto saved =
            state.vector_store->save(state.app_data_dir / "vectors.bin", state.vectors_key);
        !saved) {
        return saved;
    }
    // Only after a successful save: a stored hash tells the reconcile that the vectors reached the
    // file. After a failed save or a crash before this step the hash is still missing, and the
    // file is indexed again.
    writer.content_hashes->vectors_saved(*writer.db);
    return {};
}

bool remove_file(const IndexWriter& writer, const std::string& path) {
    std::unique_lock<std::mutex> writing;
    if (writer.path_locks) writing = writer.path_locks->lock(path);
    auto row = writer.db->get_file_by_path(path);
    const bool found = row && *row;
    if (found) {
        // The vectors are keyed by file id, which only the row gives, so it is read before the row
        // is deleted.
        const std::int64_t id = (*row)->id;
        writer.vector_store->remove_files(std::span(&id, 1));
        if (writer.clip_vector_store) writer.clip_vector_store->remove_files(std::span(&id, 1));
    }
    (void)writer.db->delete_file_by_path(path);
    // Tells whether a row was found beforehand, not whether the deletion succeeded.
    return found;
}

// Does not follow links, so a link whose target is missing still counts as present. Other errors,
// such as denied access, give false, and the caller keeps the file's entries.
bool is_gone(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (status.type() == fs::file_type::not_found) return true;
    // The second error arises when a parent is no longer a directory: "/a/b" is gone once "/a" is
    // a plain file.
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

}  // namespace app_lib::index_queue
