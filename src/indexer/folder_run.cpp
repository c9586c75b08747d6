#include "indexer/folder_run.h"

#include <chrono>

#include "indexer/file_indexer.h"
#include "indexer/file_store.h"
#include "indexer/missing_vectors.h"
#include "indexer/progress_heartbeat.h"
#include "indexer/run_control.h"
#include "indexer/run_failures.h"
#include "indexer/walker.h"
#include "lib/log.h"
#include "lib/utf8.h"

namespace app_lib::indexer {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view kTarget = "app_lib::indexer";
constexpr std::uint64_t kFilesPerSave = 100;

// The running counters of a run, as its progress records carry them.
struct RunCounters {
    std::uint64_t files_found = 0;
    std::uint64_t files_processed = 0;
    std::uint64_t files_skipped = 0;  // unchanged files
    std::uint64_t chunks_created = 0;
    std::uint64_t embeddings_created = 0;
};

// A folder run's options, from the `performance_profile` setting.
IndexFileOptions folder_run_options(db::Database& db) {
    auto stored = db.get_setting("performance_profile");
    const std::string profile = stored && *stored ? **stored : std::string();
    IndexFileOptions options;
    if (profile == "lite") {
        options.captions = false;
        log::info(kTarget, "Lite tier: image captioning disabled for this run");
    } else if (profile == "max") {
        options.summaries = true;
        log::info(kTarget, "Max tier: file summaries will be pre-computed");
    }
    return options;
}

class FolderRun {
  public:
    FolderRun(const IndexingPipeline& pipeline, const ProgressReporter& reporter,
              const std::string& folder, const IndexingSwitch& control, runtime::CancelFlag stop)
        : pipeline_(pipeline),
          db_(*pipeline.db),
          reporter_(reporter),
          folder_(folder),
          control_(db_, folder, control, std::move(stop), "extracting",
                   {.save = [this] { save(); },
                    .report =
                        [this](std::string stage, std::optional<std::string> current_file) {
                            report(record(std::move(stage), std::move(current_file)));
                        },
                    .at = [this] { return at(); }}),
          heartbeat_(
              [this](const IndexingProgress& progress) { report_progress(reporter_, progress); },
              [this] { return !control_.holding(); }, pipeline.limits.progress_every) {}

    Result<RunEnd> run();

  private:
    enum class Next { go_on, stopped };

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
    // Once the user paused or stopped the work, no record says that it
    // reads or embeds (the walk, before the first step, goes on).
    void report(IndexingProgress progress) {
        const bool steps = progress.stage == "extracting" || progress.stage == "embedding";
        if (steps && control_.holding()) return;
        heartbeat_.report(std::move(progress));
    }
    // Reading the files left and embedding their chunks go on side by side,
    // so the time left is the longer of the two; 0 while either is unknown.
    std::uint64_t seconds_left() const;
    Throughput extracting() const {
        return {durations_.extracting(counters_.files_found, counters_.files_processed)
                    .files_per_second,
                seconds_left()};
    }
    // What the run stored is searchable before the run says it ended.
    void make_searchable() {
        if (pipeline_.index_changed) (*pipeline_.index_changed)();
    }
    std::string at() const {
        return fmt::format("{}/{}", counters_.files_processed, counters_.files_found);
    }

    Next stop();
    // The last record and log line of a run that went through every file.
    RunEnd finish(double elapsed_seconds);
    // Chunks of the folder stored without vectors (before the text embedder
    // was there) get them before the run is complete.
    Next fill_missing();
    // One walk entry, counted as processed whatever became of it.
    void process(const WalkEntry& entry);
    // Embeds a full batch while the next files are read.
    void start_embedding(float files_per_second);
    // Every queued chunk embedded before the end of the run, the batch in
    // flight first: a pause or a stop meanwhile holds the rest.
    Next embed_pending();
    void save();
    // The folder's count is of the files in the index, as every other count
    // is; a file that could not be read is processed but not there.
    void update_stats() { (void)db_.update_folder_stats(folder_, std::int64_t(files_in_index_)); }

    const IndexingPipeline& pipeline_;
    db::Database& db_;
    const ProgressReporter& reporter_;
    const std::string& folder_;
    RunControl control_;

    std::optional<FileIndexer> indexer_;  // from the start of the file pass
    db::IndexedFiles indexed_;
    RunCounters counters_;
    RunFailures failures_;
    FileTimeWindow durations_;
    std::uint64_t files_since_save_ = 0;
    std::uint64_t files_in_index_ = 0;
    ProgressHeartbeat heartbeat_;  // last: it goes first
};

Result<RunEnd> FolderRun::run() {
    if (!pipeline_.extraction) return fail("indexing needs the file extraction service");
    report(record("discovering"));
    const ExtensionSet disabled = disabled_extensions(db_);
    auto walked = walk_folder(
        folder_, [&] { return control_.stopped(); }, disabled.empty() ? nullptr : &disabled);
    if (!walked) {
        log::warn(kTarget, walked.error().message());
        IndexingProgress failed = record("error");
        failed.error = walked.error().message();
        report(std::move(failed));
        return fail(walked.error());
    }
    const std::vector<WalkEntry>& entries = *walked;
    log::info(kTarget, fmt::format("Found {} files to index in {}", entries.size(), folder_));

    indexer_.emplace(pipeline_, folder_run_options(db_), [this](const FileNameParts& name) {
        report(record("extracting", name.name, extracting()));
    });
    if (!pipeline_.embedder.get()) {
        log::warn(kTarget,
                  "No text embedder loaded yet: chunks of this run are stored without "
                  "vectors until it is loaded");
    }
    // Unreadable: no file of the run counts as unchanged.
    indexed_ = db::list_indexed_files_under(db_, folder_).value_or(db::IndexedFiles{});
    if (!indexed_.empty()) {
        log::info(kTarget, fmt::format("Found {} already-indexed files, will skip unchanged",
                                       indexed_.size()));
    }

    counters_ = {.files_found = entries.size()};
    const auto started = Clock::now();
    for (std::size_t next = 0;; ++next) {
        // Before each file, and before what waits is embedded at the end.
        if (!control_.go_on()) {
            stop();
            return RunEnd::stopped;
        }
        if (next == entries.size()) break;
        process(entries[next]);
    }
    if (embed_pending() == Next::stopped || fill_missing() == Next::stopped) return RunEnd::stopped;
    update_stats();
    save();
    make_searchable();
    return finish(std::chrono::duration<double>(Clock::now() - started).count());
}

RunEnd FolderRun::finish(double elapsed_seconds) {
    const std::string counts =
        fmt::format("{} files ({} skipped, {}), {} chunks, {} embeddings in {:.1f}s",
                    counters_.files_processed, counters_.files_skipped, failures_.counts(),
                    counters_.chunks_created, counters_.embeddings_created, elapsed_seconds);
    if (!failures_.anything_not_stored()) {
        report(record("complete"));
        log::info(kTarget, "Indexing complete: " + counts);
        return RunEnd::complete;
    }
    report(record("error"));
    log::warn(kTarget, "Indexing incomplete: " + counts);
    return failures_.only_for_want_of_room() ? RunEnd::incomplete_for_want_of_room
                                             : RunEnd::incomplete;
}

// A stop holds the embedding too: the batch in flight is collected, and the
// chunks waiting for a batch keep no vectors until the vector fill (or the
// next run) gives them theirs. Their files keep no content hash meanwhile.
FolderRun::Next FolderRun::stop() {
    save();
    update_stats();
    make_searchable();
    report(record("stopped"));
    return Next::stopped;
}

std::uint64_t FolderRun::seconds_left() const {
    if (!indexer_) return 0;
    const std::uint64_t files_left = counters_.files_found - counters_.files_processed;
    const Throughput reading =
        durations_.extracting(counters_.files_found, counters_.files_processed);
    // Known once enough files were read, or once none is left.
    const auto reading_secs = files_left == 0 || reading.files_per_second > 0
                                  ? std::optional(reading.estimated_remaining_secs)
                                  : std::nullopt;
    if (!pipeline_.embedder.get()) return run_seconds_left(reading_secs, 0, std::nullopt);
    // The chunks still to come, at this run's chunks per file so far.
    const double expected = counters_.files_processed == 0
                                ? 0.0
                                : double(files_left) * double(counters_.chunks_created) /
                                      double(counters_.files_processed);
    return run_seconds_left(reading_secs, double(indexer_->chunks_awaiting_vectors()) + expected,
                            indexer_->embedding_rate());
}

FolderRun::Next FolderRun::fill_missing() {
    auto embedder = pipeline_.embedder.get();
    if (!embedder) return Next::go_on;
    const std::uint64_t embedded_before = counters_.embeddings_created;
    auto filled = fill_missing_vectors(
        {.db = pipeline_.db,
         .store = pipeline_.vector_store,
         .embedder = std::move(embedder),
         .claims = pipeline_.vector_claims,
         .folder = folder_,
         .before_batch = [&](const FillProgress& progress) {
             counters_.embeddings_created = embedded_before + progress.added;
             if (!control_.go_on()) return false;
             report(record("embedding",
                           fmt::format("Generating embeddings ({} chunks)...", progress.batch),
                           {.estimated_remaining_secs = remaining_seconds(progress)}));
             return true;
         }});
    if (!filled) {
        log::warn(kTarget, filled.error().message());
        return Next::go_on;
    }
    counters_.embeddings_created = embedded_before + filled->added;
    return filled->ended_early ? stop() : Next::go_on;
}

void FolderRun::process(const WalkEntry& entry) {
    const auto started = Clock::now();
    const std::string path_text = utf8::path_to_display(entry.path);
    auto indexed = indexed_.find(path_text);
    const IndexedFile done =
        indexer_->index_file(entry, indexed == indexed_.end() ? nullptr : &indexed->second);
    ++counters_.files_processed;
    switch (done.outcome) {
        case FileOutcome::stored:
            break;
        case FileOutcome::unchanged:
            ++counters_.files_skipped;
            ++files_in_index_;
            return;
        case FileOutcome::unreadable:
            log::warn(kTarget,
                      fmt::format("Failed to extract from {}: {}", path_text, done.reason));
            [[fallthrough]];
        case FileOutcome::still_unreadable:
            failures_.unreadable(path_text);
            return;
        case FileOutcome::not_stored:
            log::warn(kTarget, fmt::format("Failed to insert file record for {}: {}", path_text,
                                           done.reason));
            failures_.not_stored(path_text, done.reason);
            return;
        case FileOutcome::left_out:
            return;
    }
    ++files_in_index_;
    counters_.chunks_created += done.chunks;
    ++files_since_save_;
    durations_.add(std::chrono::duration<double>(Clock::now() - started).count());
    // No batch starts once the user paused or stopped the work.
    if ((indexer_->batch_full() || indexer_->embedder_would_wait()) && !control_.holding())
        start_embedding(durations_.embedding_rate());
    if (files_since_save_ >= kFilesPerSave) {
        // The batch in flight goes on; its files' hashes wait for the next save.
        failures_.vectors_saved(indexer_->save_vectors());
        update_stats();
        files_since_save_ = 0;
    }
}

void FolderRun::start_embedding(float files_per_second) {
    counters_.embeddings_created += indexer_->start_embedding([&](std::size_t chunks) {
        report(record(
            "embedding", fmt::format("Generating embeddings ({} chunks)...", chunks),
            {.files_per_second = files_per_second, .estimated_remaining_secs = seconds_left()}));
    });
}

FolderRun::Next FolderRun::embed_pending() {
    counters_.embeddings_created += indexer_->collect_batch();
    if (!control_.go_on()) return stop();
    start_embedding(0.0f);
    counters_.embeddings_created += indexer_->collect_batch();
    return Next::go_on;
}

// The batch in flight is collected first, so that a pause, a stop or the end
// of the run leaves nothing unsaved.
void FolderRun::save() {
    if (!indexer_) return;
    counters_.embeddings_created += indexer_->collect_batch();
    failures_.vectors_saved(indexer_->save_vectors());
}

}  // namespace

Result<RunEnd> index_folder(const IndexingPipeline& pipeline, const ProgressReporter& reporter,
                            const std::string& folder, const IndexingSwitch& control,
                            runtime::CancelFlag stop) {
    return FolderRun(pipeline, reporter, folder, control, std::move(stop)).run();
}

}  // namespace app_lib::indexer
