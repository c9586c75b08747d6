// Commands of the image captions: the caption backfill (maintenance job
// `backfill_captions`) with the pending caption migration it clears, and the
// clean-up of the captioner's artifact words from the chunks of images
// (maintenance job `scrub_blip_artifacts`).
#include "commands/maintenance_job.h"
#include "commands/registry.h"
#include "db/metadata_queries.h"
#include "lib/log.h"
#include "semantic/caption_artifacts.h"
#include "tasks/app_mode.h"

namespace app_lib::commands {
namespace {

using app::AppHandle;
using app::CommandArgs;
using app::CommandResult;

constexpr std::string_view kTarget = "app_lib::commands";
constexpr std::string_view kPendingMigration = "pending_migration";

// The caption of one image; an error of the captioner itself, not of its job.
struct CaptionOutcome {
    Result<std::string> caption;
};

Status ensure_still_active(AppHandle& app) {
    const tasks::AppMode mode = app.state().app_mode->load();
    if (mode != tasks::AppMode::active) return fail("mode_blocked:{}", tasks::mode_name(mode));
    return {};
}

void clear_pending_migration(db::Database& db) {
    (void)db.set_setting(kPendingMigration, "");
}

// Captions every image that has none, one after another; the number stored.
Result<std::uint64_t> backfill_captions(AppHandle& app, MaintenanceJob& job) {
    app::AppState& state = app.state();
    const std::shared_ptr<semantic::ImageCaptioner> captioner = state.pipeline->captioner.get();
    if (!captioner) return fail("image captioner not loaded — switch to Balanced or Max first");

    auto images = state.db->list_images_without_caption();
    if (!images) return fail(images.error());
    const std::uint64_t total = images->size();
    std::uint64_t done = 0;
    std::uint64_t written = 0;
    for (const db::FileRow& image : *images) {
        // Captioning is held back with the rest of the AI work outside `active`.
        if (auto active = ensure_still_active(app); !active) return fail(active.error());
        job.report(done, total, image.filename);
        auto outcome = app.runtime()
                           .spawn_blocking([captioner, path = image.path] {
                               return CaptionOutcome{captioner->caption_image(path)};
                           })
                           .get();
        if (!outcome) return fail(outcome.error());
        ++done;
        if (!outcome->caption) {
            log::warn(kTarget, fmt::format("backfill: caption failed for {}: {}", image.path,
                                           outcome->caption.error().message()));
            continue;
        }
        if (auto stored =
                db::set_file_metadata_member(*state.db, image.id, "ai_caption", *outcome->caption);
            !stored) {
            log::warn(kTarget, fmt::format("backfill: failed to persist caption for {}: {}",
                                           image.path, stored.error().message()));
            continue;
        }
        ++written;
    }
    job.report(done, total);
    clear_pending_migration(*state.db);
    return written;
}

struct ChunkText {
    std::int64_t id;
    std::string text;
};

// Chunks of images whose text holds the letters of an artifact word; the word
// test decides what is removed.
Result<std::vector<ChunkText>> chunks_with_artifact_letters(db::Database& db) {
    auto connection = db.connection();
    if (!connection) return fail(connection.error());
    return (*connection)
        ->query_all(
            "SELECT chunks.id, chunks.text FROM chunks JOIN files ON files.id = chunks.file_id "
            "WHERE LOWER(files.extension) IN "
            "('jpg','jpeg','png','gif','bmp','webp','tiff','tif','heic') "
            "AND LOWER(chunks.text) LIKE '%araf%'",
            [](const db::Row& row) {
                return ChunkText{row.integer(0), row.text(1)};
            });
}

Result<json::OrderedJson> scrub_caption_artifacts(AppHandle& app, MaintenanceJob& job) {
    app::AppState& state = app.state();
    auto chunks = chunks_with_artifact_letters(*state.db);
    if (!chunks) return fail(chunks.error());
    const std::uint64_t total = chunks->size();
    job.report(0, total);
    std::int64_t updated = 0;
    if (!chunks->empty()) {
        auto connection = state.db->connection();
        if (!connection) return fail(connection.error());
        for (std::size_t i = 0; i < chunks->size(); ++i) {
            const ChunkText& chunk = (*chunks)[i];
            const std::string cleaned = semantic::remove_caption_artifact_words(chunk.text);
            // A failed rewrite keeps the old text; the next run selects it again.
            if (cleaned != chunk.text &&
                (*connection)
                    ->execute("UPDATE chunks SET text = ? WHERE id = ?", cleaned, chunk.id))
                ++updated;
            if (i % 64 == 0) job.report(i, total);
        }
    }
    // The keyword index is rebuilt from the new texts before the job ends.
    if (state.pipeline->index_changed) (*state.pipeline->index_changed)();
    job.report(total, total);
    return json::OrderedJson{{"scanned", total}, {"updated", updated}};
}

}  // namespace

void add_caption_commands(app::HandlerTable& table) {
    table["backfill_ai_metadata"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        auto job = MaintenanceJob::claim(app, tasks::TaskKind::backfill_captions);
        if (!job) return fail(job.error());
        auto written = backfill_captions(app, *job);
        if (!written) return fail(written.error());
        return json::OrderedJson(*written);
    };
    table["get_pending_migration"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        auto stored = app.state().db->get_setting(kPendingMigration);
        if (!stored) return fail(stored.error());
        if (!*stored || (*stored)->empty()) return json::OrderedJson(nullptr);
        return json::parse_strict_ordered(**stored);
    };
    table["scrub_blip_artifacts_command"] = [](const CommandArgs&,
                                               AppHandle& app) -> CommandResult {
        auto job = MaintenanceJob::claim(app, tasks::TaskKind::scrub_blip_artifacts);
        if (!job) return fail(job.error());
        return scrub_caption_artifacts(app, *job);
    };
}

}  // namespace app_lib::commands
