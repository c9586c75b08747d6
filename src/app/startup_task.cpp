/*
 * Carries out the deferred start on the calling thread, with loads and the keyword warm-up handed
 * to the runtime. `run_startup_tasks` fixes the order: the gaming hold, the warm-up, the watcher
 * and summary worker, then the models one after another. A model is installed before its "ready"
 * event goes out, and a failed load is logged while the sequence goes on. The cancel flag is
 * looked at during the waits and once after the text embedder, so a stop ends the sequence at
 * those points.
 */
#include "app/startup_task.h"

#include <filesystem>

#include "app/features.h"
#include "app/indexing_pieces.h"
#include "app/text_model.h"
#include "index_queue/file_watcher.h"
#include "index_queue/sweep.h"
#include "indexer/blocking_job.h"
#include "lib/log.h"
#include "platform/process_heap.h"
#include "search/search_engine.h"
#include "semantic/text_embedder.h"

namespace app_lib::app {

namespace {

using semantic::embedder::EmbedderHandle;
using std::chrono::seconds;

// The result is dropped on purpose: a status that reaches nobody must not halt the start.
void emit_status(AppHandle& app, std::string_view event, std::string_view status) {
    (void)app.emit(event, json::OrderedJson(status));
}

// Folds a read error into "not set", so each caller's default covers both cases.
std::optional<std::string> setting(db::Database& db, std::string_view key) {
    auto value = db.get_setting(key);
    return value ? *value : std::nullopt;
}

// Holds back while the mode is `gaming`; false when stopped meanwhile.
bool wait_out_gaming(AppHandle& app, const runtime::CancelFlag& stop) {
    const tasks::AppModeCell& mode = *app.state().app_mode;
    if (mode.load() != tasks::AppMode::gaming) return true;
    log::console("Booting in Gaming mode — deferring AI model + watcher init (Phase 5.10)");
    // The keyword index is read only after the hold: searches do not wait for it.
    app.state().search_engine->stop_awaiting_stored_index();
    // Blocks this thread until the mode changes or `stop` is cancelled; an empty result means the
    // latter, and the caller then abandons the start.
    const auto left = mode.wait_while(tasks::AppMode::gaming, stop);
    if (!left) return false;
    log::console(
        fmt::format("Mode left Gaming ({}) — proceeding with model init", mode_label(*left)));
    return true;
}

// Runs the loader as a shared load under the key "true" or "false", the text of `force_cpu`. The
// result has two layers: the outer one fails when the job itself failed, the inner one when the
// loader returned an error.
template <typename Model, typename Loader>
Result<JobOutcome<std::shared_ptr<Model>>> load_media_model(
    AppHandle& app, ModelLoad<std::shared_ptr<Model>>& loads, const Loader& loader,
    std::string_view model, const std::filesystem::path& models_dir, bool force_cpu) {
    return shared_model_load<std::shared_ptr<Model>>(
        app.runtime(), loads, fmt::format("{}", force_cpu),
        [&]() -> Result<std::shared_ptr<Model>> {
            // An empty loader is turned into an ordinary load error, so it is never called and the
            // caller reports it like any other failed load.
            if (!loader) return fail("the {} is not part of this build", model);
            return loader(models_dir, force_cpu);
        });
}

// The text of a failed load: the job's own failure or the loader's error, and
// whether it was the former.
template <typename T>
std::optional<std::pair<std::string, bool>> load_failure(const Result<JobOutcome<T>>& outcome) {
    // The outer layer must be tested first, since the inner result exists only when the job
    // finished.
    if (!outcome) return std::pair(outcome.error().message(), true);
    if (!outcome->value) return std::pair(outcome->value.error().message(), false);
    return std::nullopt;
}

// The model `loader` gives; none when the load failed, which is logged as
// "<label> model load error: ..." (or "... task panicked: ...").
template <typename Model, typename Loader>
std::shared_ptr<Model> load_logged(AppHandle& app, ModelLoad<std::shared_ptr<Model>>& loads,
                                   const Loader& loader, std::string_view model,
                                   std::string_view label, const std::filesystem::path& models_dir,
                                   bool force_cpu) {
    auto loaded = load_media_model<Model>(app, loads, loader, model, models_dir, force_cpu);
    if (auto failure = load_failure(loaded)) {
        log::console(fmt::format("{} model {}: {}", label,
                                 failure->second ? "task panicked" : "load error", failure->first));
        return nullptr;
    }
    // Both layers hold a value here, because `load_failure` found nothing.
    return *loaded->value;
}

// Returns none both when stopped and when the last attempt failed, so the caller has to look at
// the cancel flag to tell them apart. Only the second case emits "failed".
std::optional<EmbedderHandle> load_text_embedder(AppHandle& app, const StartupServices& services,
                                                 const StartupOptions& options,
                                                 const std::optional<std::string>& custom,
                                                 const std::filesystem::path& models_dir,
                                                 bool force_cpu, Clock& clock,
                                                 const runtime::CancelFlag& stop) {
    auto load = [&] {
        return load_text_embedder_shared(app, *services.loaders, custom, models_dir, force_cpu);
    };
    // The attempts are one load to the model list: loading until the last ends.
    LoadRecord::Attempt attempts(app.state().model_loads->text_embedder.record);
    auto loaded = load();
    // `attempt` counts the loads already made. With four attempts the loop body runs for 1, 2 and
    // 3, waiting 2, 4 and 8 seconds, 14 in all, before the fourth load; with one attempt it does
    // not run.
    for (int attempt = 1; load_failure(loaded) && attempt < options.embedder_attempts; ++attempt) {
        const auto [text, panicked] = *load_failure(loaded);
        const int wait = 1 << attempt;
        log::console(fmt::format("Embedder load attempt {}/{} {} ({}); retrying in {}s", attempt,
                                 options.embedder_attempts, panicked ? "panicked" : "failed", text,
                                 wait));
        // Listeners go on seeing a load in progress between attempts; "failed" is kept for the
        // end.
        emit_status(app, "model-status", "downloading");
        if (!clock.sleep_for(seconds(wait), stop)) {
            // Each way out closes the record: with the latest error when stopped or out of
            // attempts, with none on success.
            attempts.end(text);
            return std::nullopt;
        }
        loaded = load();
    }
    if (auto failure = load_failure(loaded)) {
        attempts.end(failure->first);
        log::console((failure->second ? "Model task panicked: " : "Model load error: ") +
                     failure->first);
        emit_status(app, "model-status", "failed");
        return std::nullopt;
    }
    attempts.end(std::nullopt);
    return *loaded->value;
}

// The order matters. The store is fitted to the model's dimension before the embedder is handed
// out, so that new vectors do not meet a store of another size. Aligning comes after the install
// because it requests the vector fill, and "ready" is sent once all of this is done.
void install_and_announce(AppHandle& app, const EmbedderHandle& embedder,
                          const std::optional<std::string>& custom) {
    // The lock is a temporary that lasts to the end of this statement, so it covers the dimension
    // check and is released before the install.
    fit_vector_store_to_model(app.state(), *embedder->lock());
    install_text_embedder(app.state(), embedder);
    align_vectors_with_model(app, text_model_identity(custom));
    log::console("Emitting model-status: ready");
    if (auto sent = app.emit("model-status", json::OrderedJson("ready")); !sent) {
        log::console("Failed to emit model-status: " + sent.error().message());
    }
}

void load_image_embedder(AppHandle& app, const StartupServices& services,
                         const std::filesystem::path& models_dir, bool force_cpu) {
    AppState& state = app.state();
    auto embedder = load_logged<semantic::ImageEmbedder>(
        app, state.model_loads->image_embedder, services.loaders->load_image_embedder,
        "image embedder", "CLIP", models_dir, force_cpu);
    if (!embedder) {
        emit_status(app, "clip-status", "failed");
        return;
    }
    // Installed before the event, so a listener that reacts to "ready" finds the model in place.
    install_image_embedder(state, embedder);
    log::console("CLIP model ready");
    emit_status(app, "clip-status", "ready");
}

// Has two ways to skip the load. The lite profile leaves with a log line alone, while a mode other
// than `active` also writes its reason to the load record. Neither emits a captioner status.
void load_captioner(AppHandle& app, const StartupServices& services, const StartupOptions& options,
                    const std::filesystem::path& models_dir, bool force_cpu) {
    // Read afresh, because the mode may have changed during the text embedder's load and its
    // retries.
    const tasks::AppMode mode = app.state().app_mode->load();
    if (options.boot_profile == "lite") {
        log::console("Skipping Moondream on Lite tier (search-only)");
        return;
    }
    ModelLoad<std::shared_ptr<semantic::ImageCaptioner>>& loads =
        app.state().model_loads->captioner;
    if (mode != tasks::AppMode::active) {
        log::console(fmt::format("Skipping Moondream — {} mode disables indexing (Phase 5.10)",
                                 mode_label(mode)));
        loads.record.skip(fmt::format("Not loaded: the app started in {} mode", mode_label(mode)));
        return;
    }
    auto captioner = load_logged<semantic::ImageCaptioner>(
        app, loads, services.loaders->load_captioner, "image captioner", "Moondream", models_dir,
        force_cpu);
    if (!captioner) {
        emit_status(app, "captioner-status", "failed");
        return;
    }
    app.state().pipeline->captioner.set(std::move(captioner));
    log::console("Moondream2 captioning model ready");
    emit_status(app, "captioner-status", "ready");
}

// Only a build whose loaders provide a speech model has one to load.
void load_transcriber(AppHandle& app, const StartupServices& services,
                      const std::filesystem::path& models_dir, bool force_cpu) {
    // Checked up front so that a build without this model stays silent; passing the empty loader
    // on would log a load error.
    if (!services.loaders->load_transcriber) return;
    auto transcriber = load_logged<semantic::SpeechTranscriber>(
        app, app.state().model_loads->transcriber, services.loaders->load_transcriber,
        "speech transcriber", "Speech", models_dir, force_cpu);
    // `load_logged` has already logged the failure, and this model has no status event.
    if (!transcriber) return;
    app.state().pipeline->transcriber.set(std::move(transcriber));
    log::console("Speech transcriber ready");
}

void attach_watcher(AppHandle& app, index_queue::FileWatcher& watcher) {
    db::Database& db = *app.state().db;
    // Only a stored value other than "true" switches watching off; a missing or unreadable setting
    // leaves it on.
    if (auto enabled = setting(db, "watcher_enabled"); enabled && *enabled != "true") {
        log::console("File watcher globally disabled — skipping per-folder watch attach");
        return;
    }
    auto folders = db.list_folders();
    if (!folders) return;
    for (const db::FolderRow& folder : *folders) {
        // A folder without a completed first indexing is passed over, even when its own watcher is
        // enabled.
        if (!folder.enabled || !folder.watcher_enabled || !folder.fully_indexed_at) continue;
        std::error_code error;
        // The overload with an error code does not throw; a path that cannot be examined counts as
        // absent, for example one on an unmounted drive.
        if (!std::filesystem::exists(folder.path, error)) continue;
        // A failure concerns this folder alone, and the loop goes on to the next.
        if (auto watched = watcher.watch_folder(folder.path); watched) {
            log::console("Watching: " + folder.path);
        } else {
            log::console(
                fmt::format("Failed to watch {}: {}", folder.path, watched.error().message()));
        }
    }
}

// The mode is read under the slot's lock: a mode switch stores its mode before
// it takes the lock, so either the watcher starts paused here or the switch
// finds it in the slot and pauses it.
void store_watcher(AppHandle& app, std::unique_ptr<index_queue::FileWatcher> watcher) {
    auto slot = app.state().watcher->lock();
    const tasks::AppMode mode = app.state().app_mode->load();
    if (mode != tasks::AppMode::active) {
        watcher->paused->store(true);
        log::console(fmt::format("File watcher started paused ({} mode)", mode_label(mode)));
    } else {
        log::console("File watcher started");
    }
    *slot = std::move(watcher);
}

// The keyword index, read from its file (or built) on the blocking pool as a
// task of its own: searches answer from it once it is in, and nothing else of
// the start waits for it.
void start_keyword_warmup(const std::shared_ptr<AppHandle>& app) {
    // The captured pointer keeps the application alive for the whole task. The inner job borrows
    // `engine` by reference, which holds because this task waits for it in `get` before letting go
    // of the application.
    app->runtime().spawn([app] {
        search::SearchEngine& engine = *app->state().search_engine;
        auto job = indexer::spawn_result_job(app->runtime(), [&engine] {
            auto warmed = engine.warm_search_cache([](std::size_t chunks, std::size_t files) {
                log::console_out(
                    fmt::format("Caching {} chunks + {} files in memory (Phase A)", chunks, files));
            });
            // What the read or the build freed (rows, batches, the indexes it
            // replaced) leaves the process now, not at the idle monitor's next pass.
            platform::return_free_heap();
            return warmed;
        });
        // Again two layers: the outer failure is the job's own, the inner one comes from the
        // warm-up. Both end in a log line and leave the start untouched.
        auto warmed = job.get();
        if (warmed && *warmed) {
            log::console("BM25 cache warmed on startup");
        } else {
            log::console("BM25 warm-up failed: " +
                         (warmed ? warmed->error().message()
                                 : warmed.error().context("warm-up blocking task join").message()));
        }
    });
}

// Settles whether summaries are enabled and writes that to the shared state before the worker
// starts, so the worker finds it there. The worker is started even when they are disabled.
void start_summary_worker(AppHandle& app, const StartupServices& services,
                          const StartupOptions& options) {
    AppState& state = app.state();
    const std::string profile = setting(*state.db, "performance_profile").value_or("balanced");
    // The lite profile rules summaries out whatever the feature setting says; a missing profile
    // counts as "balanced".
    const bool enabled =
        profile != "lite" && summaries_feature_enabled(*state.db, options.recommended_profile);
    {
        // The inner block releases the lock before the worker is started.
        auto record = state.summary_state->lock();
        record->enabled = enabled;
        if (!enabled) {
            // A disabled queue must not go on showing a current task or a reason for a pause.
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
                       const StartupServices& services, const StartupOptions& options, Clock& clock,
                       const runtime::CancelFlag& stop) {
    AppHandle& app = *shared_app;
    // Comes before anything is loaded or watched; a stop during the hold leaves all of it undone.
    if (!wait_out_gaming(app, stop)) return;
    start_keyword_warmup(shared_app);
    // The keyword warm-up runs on during this pause, and a stop cuts the pause short.
    if (!clock.sleep_for(seconds(2), stop)) return;
    AppState& state = app.state();
    const std::filesystem::path models_dir = state.app_data_dir / "models";
    emit_status(app, "model-status", "downloading");
    std::error_code ignored;
    // A failure to create the folder does not end the start, since the watcher and the summary
    // worker do not depend on it.
    std::filesystem::create_directories(models_dir, ignored);
    // Compares an optional with text: a missing setting is not equal to "false", so the GPU stays
    // allowed until it is switched off explicitly.
    const bool force_cpu = setting(*state.db, "gpu_enabled") == "false";

    // What needs no model does not wait for a download that may never end.
    log::console("Starting file watcher...");
    if (auto watcher = index_queue::start_file_watcher(watcher_handles(state), shared_app);
        watcher) {
        // Attaching may return early with no folder watched; the watcher is stored regardless.
        attach_watcher(app, **watcher);
        store_watcher(app, std::move(*watcher));
    } else {
        log::warn("app_lib", "Failed to create file watcher: " + watcher.error().message());
    }
    start_summary_worker(app, services, options);

    auto custom = setting(*state.db, "custom_model_path");
    // An empty setting means no custom model, so that the load and the recorded identity both use
    // the default one.
    if (custom && custom->empty()) custom.reset();
    const auto embedder =
        load_text_embedder(app, services, options, custom, models_dir, force_cpu, clock, stop);
    // Separates a stop from a failed load: after a failure the other models are still loaded.
    if (stop.is_cancelled()) return;
    if (embedder) install_and_announce(app, *embedder, custom);
    load_image_embedder(app, services, models_dir, force_cpu);
    load_captioner(app, services, options, models_dir, force_cpu);
    load_transcriber(app, services, models_dir, force_cpu);
    // Last: its waits for a busy index queue hold nothing else of the start back.
    app.state().sweep->after_start(stop);
}

}  // namespace app_lib::app
