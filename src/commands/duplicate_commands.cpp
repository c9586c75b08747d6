// Commands of the duplicates view: `find_duplicates` answers the groups of
// identical files at once; `find_all_duplicates` runs the duplicate search
// (identical files, then near duplicates by their averaged embeddings) as the
// maintenance job `find_duplicates`.
#include <algorithm>
#include <map>
#include <unordered_set>

#include "commands/duplicate_groups.h"
#include "commands/maintenance_job.h"
#include "commands/registry.h"
#include "lib/utf8.h"
#include "tasks/app_mode.h"

namespace app_lib::commands {
namespace {

using app::AppHandle;
using app::CommandArgs;
using app::CommandResult;

// At or above it only identical files are looked for.
constexpr float kNearSearchOff = 0.999f;

// The near groups among the indexed files, each compared within its own
// lower-cased extension, leaving out the groups whose files all have an
// identical copy already reported.
Status add_near_groups(app::AppState& state, float threshold,
                       const std::unordered_set<std::int64_t>& identical_ids,
                       DuplicateReport& report) {
    auto files = state.db->list_all_files();
    if (!files) return fail(files.error());
    // Each store is read under its own lock, never both at once.
    const FileVectors text = state.pipeline->vector_store->read(average_file_embeddings);
    const FileVectors images = state.pipeline->clip_vector_store->read(average_file_embeddings);

    std::map<std::string, std::vector<db::FileRow>> by_extension;
    for (db::FileRow& file : *files)
        by_extension[utf8::to_lower(file.extension)].push_back(std::move(file));

    for (const auto& [extension, bucket] : by_extension) {
        if (bucket.size() < 2) continue;
        const FileVectors& vectors = is_image_duplicate_extension(extension) ? images : text;
        const auto with_vector = std::ranges::count_if(
            bucket, [&](const db::FileRow& file) { return vectors.contains(file.id); });
        if (with_vector < 2) continue;
        const auto pairs = find_near_duplicate_pairs(bucket, vectors, threshold);
        for (const NearDuplicateGroup& group : group_duplicate_pairs(bucket, pairs)) {
            const bool all_identical = std::ranges::all_of(
                group.files,
                [&](const db::FileRow& file) { return identical_ids.contains(file.id); });
            if (!all_identical) report.add_near(group);
        }
    }
    return {};
}

Result<json::OrderedJson> scan_duplicates(AppHandle& app, MaintenanceJob& job, float threshold) {
    app::AppState& state = app.state();
    job.report(0, 0, "Scanning for identical files…");
    auto identical = state.db->find_exact_duplicates();
    if (!identical) return fail(identical.error());
    DuplicateReport report;
    std::unordered_set<std::int64_t> identical_ids;
    for (const std::vector<db::FileRow>& group : *identical) {
        for (const db::FileRow& file : group) identical_ids.insert(file.id);
        report.add_identical(group, true);
    }
    if (threshold < kNearSearchOff) {
        job.report(0, 0, "Comparing similar files…");
        if (auto near = add_near_groups(state, threshold, identical_ids, report); !near)
            return fail(near.error());
    }
    return report.to_json();
}

}  // namespace

void add_duplicate_commands(app::HandlerTable& table) {
    table["find_duplicates"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        auto identical = app.state().db->find_exact_duplicates();
        if (!identical) return fail(identical.error());
        DuplicateReport report;
        for (const std::vector<db::FileRow>& group : *identical) report.add_identical(group, false);
        return report.to_json();
    };
    table["find_all_duplicates"] = [](const CommandArgs& args, AppHandle& app) -> CommandResult {
        if (auto allowed = tasks::ensure_mode_allows(app.state().app_mode->load(), "duplicates");
            !allowed) {
            return fail(allowed.error());
        }
        // Below 0 the similarity floor holds all the same, and above 1 only
        // identical files are looked for; taken into [0, 1] first, any number
        // the page sends converts to a float.
        const double threshold = std::clamp(args.payload().at("threshold").get<double>(), 0.0, 1.0);
        auto job = MaintenanceJob::claim(app, tasks::TaskKind::find_duplicates);
        if (!job) return fail(job.error());
        return scan_duplicates(app, *job, static_cast<float>(threshold));
    };
}

}  // namespace app_lib::commands
