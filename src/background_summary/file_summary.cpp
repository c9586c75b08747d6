/*
 * Answers a file's summary from its stored metadata or has the language model write one, while
 * moving the file's status along. The cheap checks come first: feature switch, file row, stored
 * summary, chunks. Only then is the status set to in_progress and a cancel flag taken, which the
 * generation job on the blocking pool shares with whoever may stop it. Each way out after that
 * point sets the status again, so a file is not left in progress by a failed or cancelled
 * generation.
 */
#include "background_summary/file_summary.h"

#include <optional>

#include "background_summary/summary_source.h"
#include "db/metadata_queries.h"
#include "lib/utf8.h"
#include "llm/llm_state.h"
#include "llm/one_shot.h"
#include "platform/parallel.h"

namespace app_lib::background_summary {
namespace {

using Outcome = std::expected<std::string, SummaryError>;

std::unexpected<SummaryError> failure(SummaryFailure kind, std::string text) {
    return std::unexpected(SummaryError{kind, std::move(text)});
}

// A `summary` member that is a JSON string; any other form counts as none.
std::optional<std::string> stored_summary(const std::optional<std::string>& metadata_json) {
    if (!metadata_json) return std::nullopt;
    // Metadata that does not parse counts as having no summary, so the file is summarised anew
    // instead of failing.
    auto metadata = json::parse_strict(*metadata_json);
    if (!metadata || !metadata->is_object()) return std::nullopt;
    const auto summary = metadata->find("summary");
    if (summary == metadata->end() || !summary->is_string()) return std::nullopt;
    return summary->get<std::string>();
}

// The model's reply, or why there is none: no model to load, or the
// generation itself failed.
struct Generation {
    Result<std::string> text;
    // The default serves the returns that give only a text or its error; the paths where the model
    // cannot serve name their kind.
    SummaryFailure failure_kind = SummaryFailure::generation_failed;
};

// Loads the model first, from the caller's thread: the job never waits on the
// pool for a download. A job given up on at the time limit owns what it reads
// and ends at its next token.
Generation generate(const SummaryContext& context, const std::string& source,
                    const runtime::CancelFlag& cancel, const SummaryLimits& limits) {
    // With loading off the model is only asked for, never loaded, so the caller cannot be held up
    // by a download.
    if (!limits.load_model) {
        if (!llm::is_llm_loaded(context.llm))
            return {fail("language model not loaded"), SummaryFailure::model_unavailable};
    } else if (auto loaded = llm::ensure_llm_for_profile(context.llm, context.runtime); !loaded) {
        return {fail(loaded.error()), SummaryFailure::model_unavailable};
    }
    if (limits.background) context.llm.interactive->give_way_with(cancel);
    // The job captures copies, not references, because after a timeout this function returns while
    // the job may still be running.
    auto job = context.runtime->spawn_blocking(
        [llm = context.llm, source, cancel, background = limits.background] {
            // Constructed inside the job so that it is made on the pool thread and lasts until the
            // generation returns.
            std::optional<platform::BackgroundKernels> lowered;
            if (background) lowered.emplace();
            // The outer result carries a failure of the job itself, the inner one the generation's
            // own error; they are unpacked separately below.
            return Result<Result<std::string>>(llm::generate_summary_reply(llm, source, cancel));
        });
    // Without a time limit this test is skipped and the get below waits as long as the generation
    // takes.
    if (limits.time_limit && job.wait_for(*limits.time_limit) == std::future_status::timeout) {
        cancel.cancel();
        return {fail("no summary within {:g}s",
                     std::chrono::duration<double>(*limits.time_limit).count()),
                SummaryFailure::model_unavailable};
    }
    auto reply = job.get();
    if (!reply) return {fail(reply.error().context("join"))};
    return {std::move(*reply)};
}

}  // namespace

Outcome generate_file_summary(const SummaryContext& context, std::int64_t file_id,
                              bool force_regenerate, std::string_view recommended_profile,
                              const SummaryLimits& limits) {
    db::Database& db = *context.db;
    if (!context.summaries_enabled(recommended_profile))
        return failure(SummaryFailure::model_unavailable, "ai_disabled");
    // Two layers: the query can fail, or succeed without finding a row.
    auto row = db.get_file_by_id(file_id);
    if (!row) return failure(SummaryFailure::generation_failed, row.error().message());
    if (!*row)
        return failure(SummaryFailure::generation_failed,
                       fmt::format("file {} not found", file_id));
    if (!force_regenerate) {
        // Setting the status here too brings a file back in step when its summary is stored but
        // its status says otherwise.
        if (auto stored = stored_summary((*row)->metadata_json)) {
            (void)db.set_summary_status(file_id, "done");
            return *stored;
        }
    }
    auto chunks = db.get_chunks_for_file(file_id);
    if (!chunks) return failure(SummaryFailure::generation_failed, chunks.error().message());
    if (chunks->empty())
        return failure(SummaryFailure::generation_failed, "file has no indexed content");

    // Must be read before the next call overwrites it, since give_up puts this value back.
    const std::string previous_status = db.summary_status(file_id);
    (void)db.set_summary_status(file_id, "in_progress");
    const auto give_up = [&](SummaryFailure kind, std::string text) {
        (void)db.set_summary_status(file_id, previous_status);
        return failure(kind, std::move(text));
    };

    // Taken only after the checks above, because beginning a generation cancels the one running; a
    // stored summary or a file without chunks disturbs nobody.
    const runtime::CancelFlag cancel = llm::begin_background_generation(context.llm);
    const Generation generated = generate(context, summary_source_text(*chunks), cancel, limits);
    // Errors are handled before cancellation: a timed-out generation has its flag set as well, but
    // must end as model_unavailable with its earlier status, not as cancelled.
    if (!generated.text) return give_up(generated.failure_kind, generated.text.error().message());
    // A reply that arrives under a cancelled flag is dropped, not stored, and the file can be
    // summarised later.
    if (cancel.is_cancelled()) {
        (void)db.set_summary_status(file_id, "available");
        return failure(SummaryFailure::cancelled, "cancelled");
    }

    // One read and write of the current metadata: members stored meanwhile stay.
    const std::string summary(utf8::trim_whitespace(*generated.text));
    // The summary is stored before the status becomes done, so a failed write does not leave a
    // file marked done without its text.
    if (auto stored = db::set_file_metadata_member(db, file_id, "summary", summary); !stored)
        return give_up(SummaryFailure::generation_failed,
                       "store summary: " + stored.error().message());
    (void)db.set_summary_status(file_id, "done");
    return summary;
}

}  // namespace app_lib::background_summary
