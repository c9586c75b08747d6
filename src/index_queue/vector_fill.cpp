#include "index_queue/vector_fill.h"

#include "index_queue/folder_completion.h"
#include "index_queue/indexing_host.h"
#include "indexer/active_hours.h"
#include "indexer/run_control.h"
#include "lib/log.h"

namespace app_lib::index_queue {
namespace {

constexpr std::string_view kTarget = "app_lib::indexer";
constexpr auto kOutsideHoursRetry = std::chrono::seconds(5);

// In `active` mode, with no folder run under way and no stop standing.
bool may_fill_now(IndexingHandles& state) {
    return state.app_mode->load() == tasks::AppMode::active &&
           !state.activity->indexing_active.load() &&
           state.indexing_control->load() != indexer::IndexingControl::stop;
}

// The pass's progress records: files are those whose chunks lack vectors.
class FillReports {
  public:
    explicit FillReports(IndexingHost& app)
        : app_(app), last_progress_(*app.indexing().last_progress) {}

    void batch(const indexer::FillProgress& progress) {
        progress_ = progress;
        report("embedding", fmt::format("Generating embeddings ({} of {} chunks)...",
                                        progress.chunks_done, progress.chunks_total));
    }
    void report(std::string stage, std::optional<std::string> current_file) {
        reported_ = true;
        const indexer::FillProgress& p = progress_;
        const bool working = stage == "embedding";
        indexer::IndexingProgress record{
            .stage = std::move(stage),
            .files_found = p.files_total,
            .files_processed = p.files_done,
            .files_total = p.files_total,
            .embeddings_created = p.added,
            .current_file = std::move(current_file),
            .files_per_second =
                working && p.seconds > 0 ? float(double(p.files_done) / p.seconds) : 0.0f,
            .estimated_remaining_secs = working ? remaining_seconds() : 0};
        last_progress_.store(record);
        (void)app_.emit("indexing-progress", indexer::to_json(record));
    }
    // Once a pass that reported has ended by itself.
    void finished(const indexer::FillOutcome& outcome) {
        if (!reported_) return;
        progress_.files_done = progress_.files_total;
        progress_.added = outcome.added;
        report("complete", std::nullopt);
    }
    std::string at() const {
        return fmt::format("{}/{}", progress_.files_done, progress_.files_total);
    }

  private:
    std::uint64_t remaining_seconds() const {
        const indexer::FillProgress& p = progress_;
        if (p.chunks_done == 0 || p.seconds <= 0) return 0;
        return std::uint64_t(double(p.chunks_total - p.chunks_done) * p.seconds /
                             double(p.chunks_done));
    }

    IndexingHost& app_;
    indexer::LastProgress& last_progress_;
    indexer::FillProgress progress_;
    bool reported_ = false;
};

}  // namespace

std::shared_ptr<semantic::TextEmbedder> current_text_embedder(IndexingHandles& state) {
    return state.pipeline->lock()->embedder->get();
}

std::optional<indexer::FillOutcome> fill_missing_vectors_now(IndexingHost& app) {
    IndexingHandles& state = app.indexing();
    auto embedder = current_text_embedder(state);
    if (!embedder) return std::nullopt;
    FillReports reports(app);
    indexer::RunControl control(
        *state.db, std::nullopt, *state.indexing_control, kOutsideHoursRetry, "embedding",
        {.save = [&] { (void)state.vector_store->save(); },
         .report = [&](std::string stage,
                       std::optional<std::string> file) { reports.report(stage, file); },
         .at = [&] { return reports.at(); }});
    auto outcome =
        indexer::fill_missing_vectors({.db = state.db,
                                       .store = state.vector_store,
                                       .embedder = std::move(embedder),
                                       .claims = state.vector_claims,
                                       .runtime = &app.runtime(),
                                       .folder = std::nullopt,
                                       .before_batch = [&](const indexer::FillProgress& progress) {
                                           if (!may_fill_now(state) || !control.go_on())
                                               return false;
                                           reports.batch(progress);
                                           return true;
                                       }});
    if (!outcome) {
        log::warn(kTarget, outcome.error().message());
        return std::nullopt;
    }
    if (outcome->ended_early) {
        state.vector_fills->note_held_back();
    } else {
        reports.finished(*outcome);
    }
    settle_awaiting_folders(app);
    return *outcome;
}

void VectorFillRequests::request(IndexingHost& app) {
    again_.store(true);
    if (running_.exchange(true)) return;  // the running pass sees `again_`
    app.runtime().spawn([this, &app] {
        do {
            while (again_.exchange(false)) (void)fill_missing_vectors_now(app);
            running_.store(false);
            // A request between the last pass and the store above found it still running.
        } while (again_.load() && !running_.exchange(true));
    });
}

void VectorFillRequests::resume_held_back(IndexingHost& app) {
    if (!may_fill_now(app.indexing()) ||
        !indexer::is_within_global_active_hours(*app.indexing().db))
        return;
    if (held_back_.exchange(false)) request(app);
}

void request_vector_fill(IndexingHost& app) {
    app.indexing().vector_fills->request(app);
}

}  // namespace app_lib::index_queue
