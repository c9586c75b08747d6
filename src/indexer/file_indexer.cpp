/*
 * Takes files one at a time from disk into the database and gathers their chunks for embedding in
 * batches. `index_file` runs the cheap tests first, then extraction, enrichment, the store and the
 * queueing; the functions for a changed path build a `WalkEntry` and go through it too. Chunks
 * wait in `pending_` and their claims in `pending_claims_` until `start_embedding` moves both into
 * `in_flight_`, which `collect_batch` finishes and empties. `content_hashes_` follows the files
 * through these steps, so a batch has to be collected before `save_vectors` can cover it.
 */
#include "indexer/file_indexer.h"

#include "db/unread_files.h"
#include "indexer/chunker.h"
#include "indexer/enrichment.h"
#include "indexer/extraction_job.h"
#include "indexer/file_store.h"
#include "lib/json.h"
#include "lib/log.h"
#include "lib/time.h"
#include "lib/utf8.h"

namespace app_lib::indexer {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "app_lib::indexer";
constexpr std::size_t kSummaryMinChars = 500;

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): of the two bytes C3 A9, C3 &
// C0 gives C0 and counts, A9 & C0 gives 80 and does not. Words that overlapping chunks share count
// once in each of them.
std::size_t character_count(const std::vector<TextChunk>& chunks) {
    std::size_t count = 0;
    for (const TextChunk& chunk : chunks) {
        for (char byte : chunk.text) count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    }
    return count;
}

// An unknown time becomes an empty text, which `remembered_refusal` takes for no match.
std::string modified_text(const WalkEntry& file) {
    return file.modified ? file_time_rfc3339(*file.modified) : std::string();
}

// Cuts a text beyond kMaxTextBytesPerFile, noting in the metadata how much
// of how much was kept.
void keep_within_text_limit(const std::string& path_text, EnrichedContent& content) {
    // Taken before the cut, which changes the text in place.
    const std::size_t extracted = content.text.size();
    if (!cut_text(content.text, kMaxTextBytesPerFile)) return;
    content.metadata["text_cut"] = {{"kept_bytes", content.text.size()},
                                    {"extracted_bytes", extracted}};
    log::info(kTarget, fmt::format("The text of {} was cut to {} of its {} bytes", path_text,
                                   content.text.size(), extracted));
}

}  // namespace

// The disabled extensions are read once, here, so a later change of the setting reaches only
// indexers built after it. The pipeline is held by reference and must outlive the indexer.
FileIndexer::FileIndexer(const IndexingPipeline& pipeline, IndexFileOptions options,
                         std::function<void(const FileNameParts&)> extracting)
    : pipeline_(pipeline),
      options_(options),
      extracting_(std::move(extracting)),
      disabled_(disabled_extensions(*pipeline.db)) {}

IndexedFile FileIndexer::index_file(const WalkEntry& file, const db::IndexedFileState* indexed) {
    if (!admits(file)) return {FileOutcome::left_out, {}, 0};
    const FileNameParts name = file_name_parts(file.path);
    const std::string path_text = utf8::path_to_display(file.path);
    // Taken before the extraction, so that a change made meanwhile makes the
    // hash, and the time stored with it, older than what the disk holds.
    std::optional<std::string> hash = hash_file(file.path);
    // Without `indexed` the file goes on to extraction even if its content is the same; a hash
    // that could not be computed counts as changed.
    if (indexed && holds_indexed_content(*indexed, file, hash))
        return {FileOutcome::unchanged, {}, 0};
    // Comes before the test for the service, so a file refused earlier keeps its own reason even
    // while no service is there.
    if (auto refused = remembered_refusal(file, path_text))
        return {FileOutcome::still_unreadable, std::move(*refused), 0};
    // Not noted as a refusal, because the file itself was never tried: a later run with the
    // service extracts it.
    if (!pipeline_.extraction)
        return {FileOutcome::unreadable, "indexing needs the file extraction service", 0};

    if (extracting_) extracting_(name);
    const auto limit = pipeline_.limits.extraction_timeout;
    auto extracted = pipeline_.extraction->extract(file.path, limit);
    if (!extracted) {
        std::string reason = extracted.error().kind == ExtractionFailure::Kind::timed_out
                                 ? fmt::format("Extraction timed out after {}", seconds_text(limit))
                                 : std::move(extracted.error().message);
        // A timeout is remembered like any other failure, so a slow file does not cost the full
        // limit again on every run.
        note_refusal(file, path_text, reason);
        return {FileOutcome::unreadable, std::move(reason), 0};
    }
    EnrichedContent content = enrich_before_chunking(
        name, file.path,
        {std::move(extracted->text),
         std::move(extracted->metadata).value_or(nlohmann::json::object()), std::nullopt},
        options_, pipeline_);
    // Runs after the enrichment, so that the limit applies to the text as enriched, and before the
    // row is built, so that `text_cut` is in the dumped metadata.
    keep_within_text_limit(path_text, content);
    // An empty text is stored too, by its name and metadata, so that the
    // file is found by them and not extracted again.
    FileToStore row{.path_text = path_text,
                    .name = name,
                    .size_bytes = file.size_bytes,
                    .modified = file.modified,
                    .metadata_json = json::dump(content.metadata),
                    .chunks = is_blank(content.text)
                                  ? std::vector<TextChunk>{}
                                  : chunk_text(content.text, kChunkWords, kChunkOverlapWords)};

    // Held around the store alone: writers of one path, `remove_file` among them, take turns,
    // while slow extractions run without the lock.
    std::unique_lock<std::mutex> writing;
    if (pipeline_.path_locks) writing = pipeline_.path_locks->lock(path_text);
    auto stored = store_file(*pipeline_.db, row,
                             {*pipeline_.vector_store, pipeline_.clip_vector_store.get()});
    // Released before the summary and the model work, so that other writers of the path do not
    // wait for them.
    if (writing) writing.unlock();
    if (!stored) return {FileOutcome::not_stored, stored.error().message(), 0};
    index_changed();

    // Read now, since `queue_chunks` takes the chunks away; the summary below needs them for the
    // same reason.
    const std::size_t chunks = row.chunks.size();
    precompute_summary(stored->file_id, name, row.chunks);
    queue_chunks(*stored, std::move(row.chunks), std::move(hash),
                 leaves_model_work(name, options_, pipeline_));
    if (options_.model_work) enrich_after_storing(name, file.path, stored->file_id, pipeline_);
    return {FileOutcome::stored, {}, chunks};
}

// A file of exactly kMaxIndexedFileBytes is still taken, an empty one is not. A refusal here
// writes nothing to the database.
bool FileIndexer::admits(const WalkEntry& file) const {
    if (file.size_bytes == 0 || file.size_bytes > kMaxIndexedFileBytes) return false;
    return accepts_file_name(file.path, disabled_.empty() ? nullptr : &disabled_) &&
           !skipped_places_.skips_file(file.path);
}

// Compares size and time, not content. A failed lookup counts as nothing remembered, which costs
// one more extraction at worst.
std::optional<std::string> FileIndexer::remembered_refusal(const WalkEntry& file,
                                                           const std::string& path_text) {
    auto noted = db::find_unreadable_file(*pipeline_.db, path_text);
    if (!noted || !*noted) return std::nullopt;
    const db::UnreadableFile& refused = **noted;
    // The last test is needed because two unknown times, both empty texts, would otherwise compare
    // equal.
    if (refused.size_bytes != std::int64_t(file.size_bytes) ||
        refused.modified_at != modified_text(file) || refused.modified_at.empty())
        return std::nullopt;
    log::debug(kTarget, fmt::format("Not extracting {} again: unchanged since it could not be "
                                    "read ({})",
                                    path_text, refused.reason));
    return refused.reason;
}

// Stores the size and time in the very form `remembered_refusal` compares. A failed write is only
// logged: the file is then extracted again next time.
void FileIndexer::note_refusal(const WalkEntry& file, const std::string& path_text,
                               const std::string& reason) {
    const db::UnreadableFile refused{.path = path_text,
                                     .size_bytes = std::int64_t(file.size_bytes),
                                     .modified_at = modified_text(file),
                                     .reason = reason,
                                     .noted_at = timefmt::now_rfc3339_utc()};
    if (auto noted = db::note_unreadable_file(*pipeline_.db, refused); !noted) {
        log::warn(kTarget, fmt::format("Failed to remember that {} could not be read: {}",
                                       path_text, noted.error().message()));
    }
}

// Entry i of `chunks` and of `stored.chunk_ids` must be the same chunk, as the loop pairs them by
// position.
void FileIndexer::queue_chunks(const db::StoredFile& stored, std::vector<TextChunk> chunks,
                               std::optional<std::string> hash, bool enrichment_pending) {
    if (chunks.empty() || !pipeline_.embedder.get()) {
        // Indexed now; without a model, the pass over chunks without vectors
        // gives them theirs once one is loaded.
        content_hashes_.file_stored(stored.file_id, std::move(hash), 0, enrichment_pending);
        return;
    }
    // A pass over chunks without vectors may have taken some since the store.
    ClaimedChunks claimed(pipeline_.vector_claims, stored.chunk_ids);
    const bool all = claimed.ids().size() == chunks.size();
    // The hash waits for the claimed chunks only: if another pass took 3 of 10, 7 is passed here
    // and the loop queues those 7.
    content_hashes_.file_stored(stored.file_id, std::move(hash), claimed.ids().size(),
                                enrichment_pending);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (all || claimed.holds(stored.chunk_ids[i]))
            pending_.push_back({stored.chunk_ids[i], stored.file_id, std::move(chunks[i].text)});
    }
    // The claims travel with their chunks, so that no other pass embeds them meanwhile.
    pending_claims_.push_back(std::move(claimed));
}

// Tests the cheap conditions first. A failed summary is only logged, since the file is already
// stored.
void FileIndexer::precompute_summary(std::int64_t file_id, const FileNameParts& name,
                                     const std::vector<TextChunk>& chunks) {
    if (!options_.summaries || chunks.empty()) return;
    const auto summarizer = pipeline_.llm.get();
    if (!summarizer || character_count(chunks) < kSummaryMinChars ||
        !summarizer->summaries_enabled())
        return;
    if (auto summary = summarizer->generate_file_summary(file_id); !summary) {
        log::debug(kTarget, fmt::format("Pre-computed summary failed for {}: {}", name.name,
                                        summary.error().message()));
    }
}

// Returns the vectors of the batch before, not of the one it starts: with 64 chunks in flight and
// 20 waiting, the result covers the 64.
std::uint64_t FileIndexer::start_embedding(const std::function<void(std::size_t)>& announce) {
    // Must come first: `emplace` on a filled `in_flight_` would destroy a job whose vectors are
    // not yet in the store.
    const std::uint64_t added = collect_batch();
    if (pending_.empty()) return added;
    if (auto embedder = pipeline_.embedder.get()) {
        if (announce) announce(pending_.size());
        in_flight_.emplace(EmbeddingJob(std::move(pending_), std::move(embedder), pipeline_),
                           std::move(pending_claims_));
    }
    // Without an embedder this drops the waiting chunks and their claims; their rows stay in the
    // database for the pass over chunks without vectors.
    pending_.clear();
    pending_claims_.clear();
    return added;
}

std::uint64_t FileIndexer::collect_batch() {
    if (!in_flight_) return 0;
    const std::uint64_t added = in_flight_->job.finish(pipeline_, content_hashes_);
    embedding_rate_.add(in_flight_->job.size(), in_flight_->job.took());
    // Drops the claims with the job, so it has to follow `finish`: released earlier, the chunks
    // could be embedded twice.
    in_flight_.reset();
    return added;
}

// Adds up two batches: 40 vectors from the one in flight and 24 from the new one give 64.
std::uint64_t FileIndexer::embed_pending(const std::function<void(std::size_t)>& announce) {
    const std::uint64_t added = start_embedding(announce);
    return added + collect_batch();
}

Status FileIndexer::save_vectors() {
    Status saved = save_vector_files(pipeline_);
    // Hashes follow the files on disk: a stop in between leaves a file to be indexed again, not
    // one marked done without its vectors.
    if (saved) content_hashes_.vectors_saved(*pipeline_.db);
    return saved;
}

bool FileIndexer::remove_file(const std::string& path) {
    std::unique_lock<std::mutex> writing;
    if (pipeline_.path_locks) writing = pipeline_.path_locks->lock(path);
    db::Database& db = *pipeline_.db;
    auto row = db.get_file_by_path(path);
    const bool found = row && *row;
    if (found) {
        // The id is read before the row is deleted, because the vectors are filed under it.
        const std::int64_t id = (*row)->id;
        pipeline_.vector_store->remove_files(std::span(&id, 1));
        if (pipeline_.clip_vector_store)
            pipeline_.clip_vector_store->remove_files(std::span(&id, 1));
    }
    (void)db.delete_file_by_path(path);
    (void)db::forget_unreadable_file(db, path);
    if (found) index_changed();
    return found;
}

void FileIndexer::index_changed() {
    if (pipeline_.index_changed) pipeline_.index_changed->file_changed();
}

// Passes no `indexed`, so a file reported as changed is extracted even when its hash is the stored
// one.
IndexedFile index_changed_file(FileIndexer& indexer, const std::string& path) {
    auto entry = file_entry(path);
    if (!entry) return {FileOutcome::unreadable, entry.error().message(), 0};
    if (!*entry) return {FileOutcome::left_out, {}, 0};
    return indexer.index_file(**entry);
}

Result<bool> reindex_changed_file(FileIndexer& indexer, const std::string& path) {
    IndexedFile done = index_changed_file(indexer, path);
    switch (done.outcome) {
        case FileOutcome::stored:
            return true;
        case FileOutcome::unchanged:
        case FileOutcome::left_out:
            return false;
        case FileOutcome::unreadable:
        case FileOutcome::still_unreadable:
        case FileOutcome::not_stored:
            break;
    }
    return fail(std::move(done.reason));
}

Result<std::optional<WalkEntry>> file_entry(const fs::path& path) {
    std::error_code error;
    // Does not follow links, so a link is left out instead of its target being indexed under the
    // link's path.
    const fs::file_status status = fs::symlink_status(path, error);
    if (error) return fail("{}: {}", utf8::path_to_display(path), error.message());
    if (!fs::is_regular_file(status)) return std::nullopt;
    WalkEntry entry{.path = path, .size_bytes = fs::file_size(path, error), .modified = {}};
    if (error) return fail("{}: {}", utf8::path_to_display(path), error.message());
    const auto modified = fs::last_write_time(path, error);
    // An unreadable time is tolerated, unlike an unreadable size: `store_file` then uses the
    // indexing time.
    if (!error) entry.modified = modified;
    return entry;
}

// A missing path can show in the status type or in the error, so both are tested.
// `not_a_directory` covers a/b.txt once a has become a plain file; a denied access gives false.
bool is_gone(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (status.type() == fs::file_type::not_found) return true;
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

}  // namespace app_lib::indexer
