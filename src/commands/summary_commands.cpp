// Commands of the file summaries: one file's summary on demand, clearing every
// stored summary for the background queue to write again (maintenance job
// `regenerate_summaries`) and the number of files whose summary generation was
// interrupted.
#include "app/summary_worker.h"
#include "background_summary/file_summary.h"
#include "background_summary/state_ops.h"
#include "commands/maintenance_job.h"
#include "commands/registry.h"
#include "platform/hardware.h"
#include "tasks/app_mode.h"

namespace app_lib::commands {
namespace {

using app::AppHandle;
using app::CommandArgs;
using app::CommandResult;

// Removes the `summary` member wherever one is stored; the number of files changed.
Result<std::uint64_t> clear_stored_summaries(db::Database& db) {
    auto connection = db.connection();
    if (!connection) return fail(connection.error());
    if (auto cleared = (*connection)
                           ->execute("UPDATE files SET metadata_json = json_remove(metadata_json, "
                                     "'$.summary') WHERE metadata_json IS NOT NULL AND "
                                     "json_extract(metadata_json, '$.summary') IS NOT NULL");
        !cleared) {
        return fail(cleared.error());
    }
    return static_cast<std::uint64_t>(sqlite3_changes((*connection)->handle()));
}

// Stands in for a missing stored profile; the machine does not change while we run.
std::string_view machine_profile() {
    static const std::string_view profile =
        platform::recommended_profile(platform::probe_machine_size());
    return profile;
}

Result<json::OrderedJson> regenerate_all_summaries(AppHandle& app, MaintenanceJob& job) {
    app::AppState& state = app.state();
    // The summary being written now would be stored after the clearing.
    llm::cancel_background_generation(state.llm);
    job.report(0, 0, "Clearing cached summaries…");
    auto cleared = clear_stored_summaries(*state.db);
    if (!cleared) return fail(cleared.error());
    job.report(*cleared, *cleared,
               fmt::format("{} summaries cleared. Background queue will refill them in English.",
                           *cleared));
    auto needing = state.db->count_files_needing_summary();
    if (!needing) return fail(needing.error());
    auto summarized = state.db->count_summarized_files();
    if (!summarized) return fail(summarized.error());
    background_summary::update_and_emit(app, *state.summary_state,
                                        [&](background_summary::BackgroundSummaryState& summary) {
                                            summary.done = *summarized;
                                            summary.total = *summarized + *needing;
                                            summary.current = std::nullopt;
                                        });
    return json::OrderedJson{{"cleared", *cleared}};
}

Result<std::uint64_t> count_interrupted_summaries(db::Database& db) {
    auto connection = db.connection();
    if (!connection) return fail(connection.error());
    auto count =
        (*connection)
            ->query_optional("SELECT COUNT(*) FROM files WHERE summary_status = 'in_progress'",
                             [](const db::Row& row) { return row.integer(0); });
    if (!count) return fail(count.error());
    return static_cast<std::uint64_t>(count->value_or(0));
}

}  // namespace

void add_summary_commands(app::HandlerTable& table) {
    table["summarize_file"] = [](const CommandArgs& args, AppHandle& app) -> CommandResult {
        if (auto allowed = tasks::ensure_mode_allows(app.state().app_mode->load(), "summary");
            !allowed) {
            return fail(allowed.error());
        }
        // Holds the background worker back while the user waits for this one.
        const background_summary::InteractiveSummary interactive(*app.state().activity);
        auto summary = background_summary::generate_file_summary(
            app::summary_context(app), args.integer("fileId"), args.boolean("forceRegenerate"),
            machine_profile());
        if (!summary) return fail(summary.error().text);
        return json::OrderedJson(*summary);
    };
    table["regenerate_all_summaries"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        auto job = MaintenanceJob::claim(app, tasks::TaskKind::regenerate_summaries);
        if (!job) return fail(job.error());
        return regenerate_all_summaries(app, *job);
    };
    table["get_summary_interrupt_count"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        auto count = count_interrupted_summaries(*app.state().db);
        if (!count) return fail(count.error());
        return json::OrderedJson(*count);
    };
}

}  // namespace app_lib::commands
