#include "indexer/folder_run.h"

#include <chrono>

#include <fmt/ranges.h>

#include "indexer/active_hours.h"
#include "indexer/chunker.h"
#include "indexer/embedding_step.h"
#include "indexer/enrichment.h"
#include "indexer/extraction_job.h"
#include "indexer/file_store.h"
#include "indexer/walker.h"
#include "lib/json.h"
#include "lib/log.h"
#include "lib/utf8.h"

namespace app_lib::indexer {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view kTarget = "app_lib::indexer";
constexpr std::size_t kEmbedBatchChunks = 64;
constexpr std::uint64_t kFilesPerSave = 100;
constexpr auto kPausePoll = milliseconds(100);
constexpr auto kActiveHoursCacheTime = std::chrono::seconds(30);
constexpr std::size_t kSummaryMinChars = 500;

std::string setting_or_empty(db::Database& db, std::string_view key) {
    auto stored = db.get_setting(key);
    return stored && *stored ? **stored : std::string();
}

std::size_t character_count(const std::vector<TextChunk>& chunks) {
    std::size_t count = 0;
    for (const TextChunk& chunk : chunks) {
        for (char byte : chunk.text) count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    }
    return count;
}

// The files of a run whose text could not be extracted: counted, and the
// first few named in the progress record's error line, so that the user
// learns which files the index lacks.
class ExtractionFailures {
  public:
    void add(const std::string& path_text) {
        ++count_;
        if (named_.size() < kNamed) named_.push_back(path_text);
    }
    std::uint64_t count() const { return count_; }
    std::optional<std::string> summary() const {
        if (count_ == 0) return std::nullopt;
        std::string text = fmt::format("{} file{} could not be read: {}", count_,
                                       count_ == 1 ? "" : "s", fmt::join(named_, ", "));
        if (count_ > named_.size()) text += fmt::format(" and {} more", count_ - named_.size());
        return text;
    }

  private:
    static constexpr std::size_t kNamed = 5;
    std::uint64_t count_ = 0;
    std::vector<std::string> named_;
};

class FolderRun {
  public:
    FolderRun(IndexingPipeline& pipeline, const ProgressReporter& reporter,
              const std::string& folder, const IndexingControlCell& control)
        : pipeline_(pipeline),
          db_(*pipeline.db),
          reporter_(reporter),
          folder_(folder),
          control_(control) {}

    Status run();

  private:
    enum class Next { go_on, stopped };
    enum class Outcome { unchanged, not_stored, stored };

    IndexingProgress record(std::string stage, std::optional<std::string> current_file = {},
                            Throughput throughput = {}) const {
        return {.stage = std::move(stage),
                .files_found = counters_.files_found,
                .files_processed = counters_.files_processed,
                .files_total = counters_.files_found,
                .chunks_created = counters_.chunks_created,
                .embeddings_created = counters_.embeddings_created,
                .current_file = std::move(current_file),
                .error = failures_.summary(),
                .files_per_second = throughput.files_per_second,
                .estimated_remaining_secs = throughput.estimated_remaining_secs};
    }
    void report(IndexingProgress progress) { report_progress(reporter_, std::move(progress)); }
    std::string at() const {
        return fmt::format("{}/{}", counters_.files_processed, counters_.files_found);
    }

    Next obey_control();
    Next wait_while_paused();
    Next obey_active_hours();
    Next stop();
    // One walk entry, counted as processed whatever became of it.
    void process(const WalkEntry& entry);
    Outcome index_file(const WalkEntry& entry);
    // The extracted text and metadata; none (logged) when extraction failed.
    std::optional<EnrichedContent> extract(const fs::path& path, const std::string& path_text);
    void precompute_summary(std::int64_t file_id, const FileNameParts& name,
                            const std::vector<TextChunk>& chunks);
    void embed_pending(float files_per_second);
    void save();
    void update_stats() {
        (void)db_.update_folder_stats(folder_, std::int64_t(counters_.files_processed));
    }

    IndexingPipeline& pipeline_;
    db::Database& db_;
    const ProgressReporter& reporter_;
    const std::string& folder_;
    const IndexingControlCell& control_;

    bool captions_allowed_ = true;
    bool precompute_summaries_ = false;
    StoredHashes stored_hashes_;
    RunCounters counters_;
    ExtractionFailures failures_;
    FileTimeWindow durations_;
    std::vector<PendingChunk> pending_;
    std::vector<ClaimedChunks> pending_claims_;  // held until their batch is in the store
    PendingContentHashes content_hashes_;
    std::uint64_t files_since_save_ = 0;
    std::optional<Clock::time_point> hours_checked_;
};

Status FolderRun::run() {
    if (!pipeline_.extraction) return fail("indexing needs the file extraction service");
    report(record("discovering"));
    const ExtensionSet disabled = disabled_extensions(db_);
    auto walked = walk_folder(
        folder_, [&] { return control_.load() == IndexingControl::stop; },
        disabled.empty() ? nullptr : &disabled);
    if (!walked) {
        log::warn(kTarget, walked.error().message());
        IndexingProgress failed = record("error");
        failed.error = walked.error().message();
        report(std::move(failed));
        return fail(walked.error());
    }
    const std::vector<WalkEntry>& entries = *walked;
    log::info(kTarget, fmt::format("Found {} files to index in {}", entries.size(), folder_));

    const std::string profile = setting_or_empty(db_, "performance_profile");
    if (profile == "lite") {
        captions_allowed_ = false;
        log::info(kTarget, "Lite tier: image captioning disabled for this run");
    } else if (profile == "max") {
        precompute_summaries_ = true;
        log::info(kTarget, "Max tier: file summaries will be pre-computed");
    }
    if (!pipeline_.embedder) {
        log::warn(kTarget,
                  "No text embedder loaded yet: chunks of this run are stored without "
                  "vectors and get them once it is loaded");
    }
    stored_hashes_ = load_stored_hashes(db_, folder_);
    if (!stored_hashes_.empty()) {
        log::info(kTarget, fmt::format("Found {} already-indexed files, will skip unchanged",
                                       stored_hashes_.size()));
    }

    counters_ = {.files_found = entries.size()};
    const auto started = Clock::now();
    for (const WalkEntry& entry : entries) {
        if (obey_control() == Next::stopped) return {};
        if (obey_active_hours() == Next::stopped) return {};
        process(entry);
    }
    if (!pending_.empty()) embed_pending(0.0f);
    update_stats();
    save();
    // What the run stored is searchable before the run says it is complete.
    if (pipeline_.index_changed) (*pipeline_.index_changed)();
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    report(record("complete"));
    log::info(kTarget,
              fmt::format("Indexing complete: {} files ({} skipped, {} failed to extract), {} "
                          "chunks, {} embeddings in {:.1f}s",
                          counters_.files_processed, counters_.files_skipped, failures_.count(),
                          counters_.chunks_created, counters_.embeddings_created, elapsed));
    return {};
}

FolderRun::Next FolderRun::obey_control() {
    switch (control_.load()) {
        case IndexingControl::stop:
            log::info(kTarget, "Indexing stopped by user at " + at());
            return stop();
        case IndexingControl::pause:
            log::info(kTarget, "Indexing paused at " + at());
            save();
            report(record("paused"));
            return wait_while_paused();
        case IndexingControl::run:
            break;
    }
    return Next::go_on;
}

FolderRun::Next FolderRun::wait_while_paused() {
    while (true) {
        switch (control_.load()) {
            case IndexingControl::stop:
                return stop();
            case IndexingControl::run:
                report(record("extracting", "Resuming..."));
                return Next::go_on;
            case IndexingControl::pause:
                runtime::sleep_for(kPausePoll);
        }
    }
}

FolderRun::Next FolderRun::obey_active_hours() {
    const auto now = Clock::now();
    if (hours_checked_ && now - *hours_checked_ < kActiveHoursCacheTime) return Next::go_on;
    hours_checked_ = now;
    if (is_within_active_hours(db_, folder_)) return Next::go_on;

    log::info(kTarget, fmt::format("Indexing paused at {} (outside active hours)", at()));
    save();
    report(record("paused", "Outside active hours"));
    while (true) {
        // Waits the retry time, but hears a stop at once.
        const auto retry_at = Clock::now() + pipeline_.limits.outside_hours_retry;
        while (Clock::now() < retry_at && control_.load() != IndexingControl::stop) {
            runtime::sleep_for(std::min(
                kPausePoll, std::chrono::duration_cast<milliseconds>(retry_at - Clock::now())));
        }
        switch (control_.load()) {
            case IndexingControl::stop:
                return stop();
            case IndexingControl::pause:
                if (wait_while_paused() == Next::stopped) return Next::stopped;
                break;
            case IndexingControl::run:
                break;
        }
        if (is_within_active_hours(db_, folder_)) break;
    }
    hours_checked_ = Clock::now();
    report(record("extracting", "Resuming — back in active hours"));
    return Next::go_on;
}

FolderRun::Next FolderRun::stop() {
    if (!pending_.empty()) embed_pending(0.0f);
    save();
    update_stats();
    report(record("stopped"));
    return Next::stopped;
}

void FolderRun::process(const WalkEntry& entry) {
    const auto started = Clock::now();
    const Outcome outcome = index_file(entry);
    ++counters_.files_processed;
    if (outcome == Outcome::unchanged) ++counters_.files_skipped;
    if (outcome != Outcome::stored) return;

    ++files_since_save_;
    durations_.add(std::chrono::duration<double>(Clock::now() - started).count());
    if (pending_.size() >= kEmbedBatchChunks) embed_pending(durations_.embedding_rate());
    if (files_since_save_ >= kFilesPerSave) {
        save();
        update_stats();
        files_since_save_ = 0;
    }
}

FolderRun::Outcome FolderRun::index_file(const WalkEntry& entry) {
    const FileNameParts name = file_name_parts(entry.path);
    const std::string path_text = utf8::path_to_display(entry.path);
    std::optional<std::string> hash = hash_file(entry.path);
    if (is_unchanged(stored_hashes_, path_text, hash)) return Outcome::unchanged;
    report(record("extracting", name.name,
                  durations_.extracting(counters_.files_found, counters_.files_processed)));

    auto content = extract(entry.path, path_text);
    if (!content) return Outcome::not_stored;
    content =
        enrich_before_chunking(name, entry.path, std::move(*content), captions_allowed_, pipeline_);
    if (is_blank(content->text)) return Outcome::not_stored;
    FileToStore file{.path_text = path_text,
                     .name = name,
                     .size_bytes = entry.size_bytes,
                     .modified = entry.modified,
                     .metadata_json = json::dump(content->metadata),
                     .chunks = chunk_text(content->text, kChunkWords, kChunkOverlapWords)};
    std::unique_lock<std::mutex> writing;
    if (pipeline_.path_locks) writing = pipeline_.path_locks->lock(path_text);
    auto stored =
        store_file(db_, file, {*pipeline_.vector_store, pipeline_.clip_vector_store.get()});
    if (writing) writing.unlock();
    if (!stored) {
        log::warn(kTarget, fmt::format("Failed to insert file record for {}: {}", name.name,
                                       stored.error().message()));
        return Outcome::not_stored;
    }
    counters_.chunks_created += file.chunks.size();
    precompute_summary(stored->file_id, name, file.chunks);
    if (pipeline_.embedder) {
        // A pass over chunks without vectors may have taken some since the store.
        ClaimedChunks claimed(pipeline_.vector_claims, stored->chunk_ids);
        content_hashes_.file_stored(stored->file_id, std::move(hash), claimed.ids().size());
        for (std::size_t i = 0; i < file.chunks.size(); ++i) {
            if (claimed.ids().size() == file.chunks.size() || claimed.holds(stored->chunk_ids[i]))
                pending_.push_back(
                    {stored->chunk_ids[i], stored->file_id, std::move(file.chunks[i].text)});
        }
        pending_claims_.push_back(std::move(claimed));
    } else {
        // Stored as indexed: the pass over chunks without vectors gives this
        // file's chunks theirs once an embedder is loaded.
        content_hashes_.file_stored(stored->file_id, std::move(hash), 0);
    }
    enrich_after_storing(name, entry.path, stored->file_id, pipeline_);
    return Outcome::stored;
}

std::optional<EnrichedContent> FolderRun::extract(const fs::path& path,
                                                  const std::string& path_text) {
    const auto limit = pipeline_.limits.extraction_timeout;
    auto extracted = pipeline_.extraction->extract(path, limit);
    if (extracted) {
        return EnrichedContent{std::move(extracted->text),
                               std::move(extracted->metadata).value_or(nlohmann::json::object()),
                               std::nullopt};
    }
    failures_.add(path_text);
    const ExtractionFailure& failure = extracted.error();
    switch (failure.kind) {
        case ExtractionFailure::Kind::timed_out:
            log::warn(kTarget, fmt::format("Extraction timed out after {} for {} — skipping",
                                           seconds_text(limit), path_text));
            break;
        case ExtractionFailure::Kind::failed:
            log::warn(kTarget,
                      fmt::format("Failed to extract from {}: {}", path_text, failure.message));
            break;
    }
    return std::nullopt;
}

void FolderRun::precompute_summary(std::int64_t file_id, const FileNameParts& name,
                                   const std::vector<TextChunk>& chunks) {
    if (!precompute_summaries_ || !pipeline_.llm || chunks.empty()) return;
    if (character_count(chunks) < kSummaryMinChars || !pipeline_.llm->summaries_enabled()) return;
    if (auto summary = pipeline_.llm->generate_file_summary(file_id); !summary) {
        log::debug(kTarget, fmt::format("Pre-computed summary failed for {}: {}", name.name,
                                        summary.error().message()));
    }
}

void FolderRun::embed_pending(float files_per_second) {
    counters_.embeddings_created += embed_pending_chunks(pending_, counters_, pipeline_, reporter_,
                                                         files_per_second, content_hashes_);
    pending_.clear();
    pending_claims_.clear();
}

void FolderRun::save() {
    if (save_vector_files(pipeline_)) content_hashes_.vectors_saved(db_);
}

}  // namespace

Status index_folder(IndexingPipeline& pipeline, const ProgressReporter& reporter,
                    const std::string& folder, const IndexingControlCell& control) {
    return FolderRun(pipeline, reporter, folder, control).run();
}

}  // namespace app_lib::indexer
