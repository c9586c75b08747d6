// The re-index of PDF files that were indexed without OCR (maintenance job
// `reindex_scanned_pdfs`): each is extracted again, one after another, as the
// watcher re-indexes a changed file, so that a scanned PDF gets its text by
// OCR; then the text vectors are saved and the search caches refilled.
#include "commands/maintenance_job.h"
#include "commands/registry.h"
#include "indexer/file_indexer.h"
#include "lib/log.h"
#include "lib/utf8.h"

namespace app_lib::commands {
namespace {

using app::AppHandle;
using app::CommandArgs;
using app::CommandResult;

constexpr std::string_view kTarget = "app_lib::commands";

// A PDF whose stored metadata holds no OCR word boxes (a plain text search).
bool is_pdf_without_ocr(const db::FileRow& file) {
    return utf8::to_lower(file.extension) == "pdf" &&
           (!file.metadata_json || file.metadata_json->find("\"ocr_words\"") == std::string::npos);
}

std::optional<std::string> display_name(const std::string& path) {
    const std::filesystem::path name = std::filesystem::path(path).filename();
    if (name.empty()) return std::nullopt;
    return utf8::path_to_display(name);
}

json::OrderedJson counts_json(std::uint64_t reindexed, std::uint64_t failed, std::uint64_t total) {
    return {{"reindexed", reindexed}, {"failed", failed}, {"total", total}};
}

Result<json::OrderedJson> reindex_scanned_pdfs(AppHandle& app, MaintenanceJob& job) {
    app::AppState& state = app.state();
    auto files = state.db->list_all_files();
    if (!files) return fail(files.error());
    std::vector<std::string> paths;
    for (const db::FileRow& file : *files) {
        if (is_pdf_without_ocr(file)) paths.push_back(file.path);
    }
    const std::uint64_t total = paths.size();
    if (total == 0) {
        job.report(0, 0);
        return counts_json(0, 0, 0);
    }
    // Chunks stored without vectors would be found by keyword only, silently.
    if (!state.pipeline->embedder.get())
        return fail("text embedder not loaded — wait until the models have loaded, then try again");
    indexer::FileIndexer indexer(*state.pipeline, indexer::kChangedFileOptions);

    std::uint64_t reindexed = 0;
    std::uint64_t failed = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        job.report(i, total, display_name(paths[i]));
        if (auto done = indexer::reindex_changed_file(indexer, paths[i]); done) {
            ++reindexed;
        } else {
            log::warn(kTarget,
                      fmt::format("Failed to reindex {}: {}", paths[i], done.error().message()));
            ++failed;
        }
        if (indexer.batch_full()) indexer.embed_pending();
    }
    indexer.embed_pending();
    // A failed save keeps the vectors in memory for the next one.
    if (!indexer.save_vectors())
        log::warn(kTarget, "Failed to save vectors after re-indexing scanned PDFs");
    if (state.pipeline->index_changed) (*state.pipeline->index_changed)();
    job.report(total, total);
    return counts_json(reindexed, failed, total);
}

}  // namespace

void add_scanned_pdf_commands(app::HandlerTable& table) {
    table["reindex_scanned_pdfs"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        auto job = MaintenanceJob::claim(app, tasks::TaskKind::reindex_scanned_pdfs);
        if (!job) return fail(job.error());
        return reindex_scanned_pdfs(app, *job);
    };
}

}  // namespace app_lib::commands
