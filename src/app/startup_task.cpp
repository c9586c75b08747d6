#include "app/startup_task.h"

#include <filesystem>

#include "app/features.h"
#include "app/text_model.h"
#include "index_queue/file_watcher.h"
#include "indexer/text_embedder.h"
#include "lib/log.h"
#include "search/keyword_warmup.h"

namespace app_lib::app {

namespace {

using indexer::embedder::EmbedderHandle;
using std::chrono::seconds;

void emit_status(AppHandle& app, std::string_view event, std::string_view status) {
    (void)app.emit(event, json::OrderedJson(status));
}

std::optional<std::string> setting(db::Database& db, std::string_view key) {
    auto value = db.get_setting(key);
    return value ? *value : std::nullopt;
}

// Holds back while the mode is `gaming`; false when stopped meanwhile.
bool wait_out_gaming(AppHandle& app, Clock& clock, const runtime::CancelFlag& stop) {
    AppModeCell& mode = *app.state().app_mode;
    if (mode.load() == AppMode::gaming) {
        log::console("Booting in Gaming mode — deferring AI model + watcher init (Phase 5.10)");
        do {
            if (!clock.sleep_for(seconds(2), stop)) return false;
        } while (mode.load() == AppMode::gaming);
        log::console(fmt::format("Mode left Gaming ({}) — proceeding with model init",
                                 mode_label(mode.load())));
    }
    return clock.sleep_for(seconds(2), stop);
}

template <typename Loader>
auto load_if_built(const Loader& loader, std::string_view model,
                   const std::filesystem::path& models_dir, bool force_cpu)
    -> decltype(loader(models_dir, force_cpu)) {
    if (!loader) return fail("the {} is not part of this build", model);
    return loader(models_dir, force_cpu);
}

std::optional<EmbedderHandle> load_text_embedder(AppHandle& app, const StartupServices& services,
                                                 const StartupOptions& options,
                                                 const std::optional<std::string>& custom,
                                                 const std::filesystem::path& models_dir,
                                                 bool force_cpu, Clock& clock,
                                                 const runtime::CancelFlag& stop) {
    auto load = [&] {
        return app.runtime()
            .spawn_blocking(
                [&]() -> Result<EmbedderHandle> {
                    auto loaded = services.loaders->load_text_embedder(custom, models_dir, force_cpu);
                    if (!loaded) return fail(loaded.error());
                    return indexer::embedder::make_embedder_handle(std::move(*loaded));
                })
            .get();
    };
    auto loaded = load();
    for (int attempt = 1; !loaded && attempt < options.embedder_attempts; ++attempt) {
        const int wait = 1 << attempt;
        log::console(fmt::format("Embedder load attempt {}/{} failed ({}); retrying in {}s",
                                 attempt, options.embedder_attempts, loaded.error().message(),
                                 wait));
        emit_status(app, "model-status", "downloading");
        if (!clock.sleep_for(seconds(wait), stop)) return std::nullopt;
        loaded = load();
    }
    if (!loaded) {
        log::console("Model load error: " + loaded.error().message());
        emit_status(app, "model-status", "failed");
        return std::nullopt;
    }
    return *loaded;
}

void install_and_announce(AppHandle& app, const EmbedderHandle& embedder,
                          const std::optional<std::string>& custom) {
    install_text_embedder(app.state(), embedder);
    reembed_if_model_changed(app, text_model_identity(custom));
    log::console("Emitting model-status: ready");
    if (auto sent = app.emit("model-status", json::OrderedJson("ready")); !sent) {
        log::console("Failed to emit model-status: " + sent.error().message());
    }
}

void load_image_embedder(AppHandle& app, const StartupServices& services,
                         const std::filesystem::path& models_dir, bool force_cpu) {
    auto loaded =
        app.runtime()
            .spawn_blocking([&] {
                return load_if_built(services.loaders->load_image_embedder, "image embedder",
                                     models_dir, force_cpu);
            })
            .get();
    if (!loaded) {
        log::console("CLIP model load error: " + loaded.error().message());
        emit_status(app, "clip-status", "failed");
        return;
    }
    AppState& state = app.state();
    state.search_engine->set_image_embedder(*loaded);
    state.pipeline->lock()->clip_embedder = *loaded;
    *state.clip_embedder->lock() = *loaded;
    log::console("CLIP model ready");
    emit_status(app, "clip-status", "ready");
}

void load_captioner(AppHandle& app, const StartupServices& services, const StartupOptions& options,
                    const std::filesystem::path& models_dir, bool force_cpu) {
    const AppMode mode = app.state().app_mode->load();
    if (options.boot_profile == "lite") {
        log::console("Skipping Moondream on Lite tier (search-only)");
        return;
    }
    if (mode != AppMode::active) {
        log::console(fmt::format("Skipping Moondream — {} mode disables indexing (Phase 5.10)",
                                 mode_label(mode)));
        return;
    }
    auto loaded =
        app.runtime()
            .spawn_blocking([&] {
                return load_if_built(services.loaders->load_captioner, "image captioner",
                                     models_dir, force_cpu);
            })
            .get();
    if (!loaded) {
        log::console("Moondream model load error: " + loaded.error().message());
        return;
    }
    app.state().pipeline->lock()->captioner = *loaded;
    log::console("Moondream2 captioning model ready");
}

void attach_watcher(AppHandle& app, index_queue::FileWatcher& watcher) {
    db::Database& db = *app.state().db;
    if (auto enabled = setting(db, "watcher_enabled"); enabled && *enabled != "true") {
        log::console("File watcher globally disabled — skipping per-folder watch attach");
        return;
    }
    auto folders = db.list_folders();
    if (!folders) return;
    for (const db::FolderRow& folder : *folders) {
        if (!folder.enabled || !folder.watcher_enabled || !folder.fully_indexed_at) continue;
        std::error_code error;
        if (!std::filesystem::exists(folder.path, error)) continue;
        if (auto watched = watcher.watch_folder(folder.path); watched) {
            log::console("Watching: " + folder.path);
        } else {
            log::console(
                fmt::format("Failed to watch {}: {}", folder.path, watched.error().message()));
        }
    }
}

void store_watcher(AppHandle& app, std::unique_ptr<index_queue::FileWatcher> watcher,
                   PoisonLock<std::unique_ptr<index_queue::FileWatcher>>::Guard& slot) {
    const AppMode mode = app.state().app_mode->load();
    if (mode != AppMode::active) {
        watcher->paused->store(true);
        log::console(fmt::format("File watcher started paused ({} mode)", mode_label(mode)));
    } else {
        log::console("File watcher started");
    }
    *slot = std::move(watcher);
}

Status warm_keyword_index(AppHandle& app) {
    AppState& state = app.state();
    auto rows = search::install_cache_rows(*state.search_engine, *state.db);
    if (!rows) return fail(rows.error());
    if (!*rows) return {};
    fmt::print("[Quillstone] Caching {} chunks + {} files in memory (Phase A)\n",
               (*rows)->chunks->size(), (*rows)->file_count);
    auto stats = app.runtime()
                     .spawn_blocking([&] {
                         return state.search_engine->build_keyword_index((*rows)->chunks,
                                                                         (*rows)->generation);
                     })
                     .get();
    if (!stats) return fail(stats.error().context("warm-up blocking task join"));
    log::info("app_lib::search",
              fmt::format("BM25 cache warmed (off-lock): {} docs, {} avg len, {} unique terms",
                          stats->documents, stats->average_length, stats->distinct_terms));
    return {};
}

void start_summary_worker(AppHandle& app, const StartupServices& services,
                          const StartupOptions& options) {
    AppState& state = app.state();
    const std::string profile = setting(*state.db, "performance_profile").value_or("balanced");
    const bool enabled =
        profile != "lite" && summaries_feature_enabled(*state.db, options.recommended_profile);
    {
        auto record = state.summary_state->lock();
        record->enabled = enabled;
        if (!enabled) {
            record->current.reset();
            record->pause_reason.reset();
        }
    }
    services.start_summary_worker();
    log::console(fmt::format("Background summary queue started ({}, enabled={})", profile,
                             enabled ? "true" : "false"));
}

}  // namespace

void run_startup_tasks(const std::shared_ptr<AppHandle>& shared_app,
                       const StartupServices& services, const StartupOptions& options,
                       Clock& clock, const runtime::CancelFlag& stop) {
    AppHandle& app = *shared_app;
    if (!wait_out_gaming(app, clock, stop)) return;
    AppState& state = app.state();
    const std::filesystem::path models_dir = state.app_data_dir / "models";
    emit_status(app, "model-status", "downloading");
    std::error_code ignored;
    std::filesystem::create_directories(models_dir, ignored);
    const bool force_cpu = setting(*state.db, "gpu_enabled") == "false";

    auto custom = setting(*state.db, "custom_model_path");
    if (custom && custom->empty()) custom.reset();
    const auto embedder =
        load_text_embedder(app, services, options, custom, models_dir, force_cpu, clock, stop);
    if (stop.is_cancelled()) return;
    if (embedder) install_and_announce(app, *embedder, custom);
    load_image_embedder(app, services, models_dir, force_cpu);
    load_captioner(app, services, options, models_dir, force_cpu);

    // The watcher slot stays locked until the task ends, so a mode switch
    // meanwhile waits and then finds the watcher in place.
    auto slot = state.watcher->lock();
    if (embedder) {
        log::console("Starting file watcher...");
        if (auto watcher = index_queue::start_file_watcher(shared_app); watcher) {
            attach_watcher(app, **watcher);
            store_watcher(app, std::move(*watcher), slot);
        } else {
            log::warn("app_lib", "Failed to create file watcher: " + watcher.error().message());
        }
    }
    if (auto warmed = warm_keyword_index(app); warmed) {
        log::console("BM25 cache warmed on startup");
    } else {
        log::console("BM25 warm-up failed: " + warmed.error().message());
    }
    start_summary_worker(app, services, options);
}

}  // namespace app_lib::app
