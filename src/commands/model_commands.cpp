// Commands of the models: what is loaded and downloaded, the embedding
// pipeline's readiness, loading a model again on request, the text embedder's
// details, and the reloads of the text embedder (GPU switch, custom model,
// back to the default model) that run as the one background task.
#include <filesystem>

#include "app/model_loaders.h"
#include "app/performance_profile.h"
#include "app/text_model.h"
#include "commands/command_results.h"
#include "commands/model_commands.h"
#include "commands/model_registry.h"
#include "commands/registry.h"
#include "lib/utf8.h"
#include "semantic/text_embedder.h"
#include "tasks/app_mode.h"
#include "tasks/task_slot.h"

namespace app_lib::commands {

namespace fs = std::filesystem;

namespace {

using app::AppHandle;
using app::AppState;
using app::CommandArgs;
using app::CommandResult;
using semantic::embedder::EmbedderHandle;

void emit_status(AppHandle& app, std::string_view event, std::string_view status) {
    (void)app.emit(event, json::OrderedJson(status));
}

const app::ModelLoaders& loaders(AppState& state) {
    static const app::ModelLoaders kDefaults = app::default_model_loaders();
    return state.model_loaders ? *state.model_loaders : kDefaults;
}

fs::path models_dir(AppState& state) {
    return state.app_data_dir / "models";
}

Status create_models_dir(AppState& state) {
    std::error_code error;
    fs::create_directories(models_dir(state), error);
    if (error) return fail(error.message());
    return {};
}

// Only the exact text "false" keeps the models off the GPU.
bool force_cpu(db::Database& db) {
    auto stored = db.get_setting("gpu_enabled");
    return stored && *stored == "false";
}

std::optional<std::string> custom_model_folder(db::Database& db) {
    auto stored = db.get_setting("custom_model_path");
    if (!stored || !*stored || (*stored)->empty()) return std::nullopt;
    return **stored;
}

bool slot_holds(AppState& state) {
    return state.embedder->lock()->has_value();
}

bool clip_loaded(AppState& state) {
    return state.pipeline->clip_embedder.get() != nullptr;
}

bool captioner_attached(AppState& state) {
    return state.pipeline->captioner.get() != nullptr;
}

// The text embedder of `custom` (none: the default model), loaded once however
// many ask at the same time. A model newly chosen must fit the text store; the
// stored model's own makes the store fit it. The outer error is the load job's
// own failure.
Result<Result<EmbedderHandle>> load_fitting_text_embedder(AppHandle& app,
                                                          const std::optional<std::string>& custom,
                                                          bool cpu) {
    AppState& state = app.state();
    auto job = app::load_text_embedder_shared(app, loaders(state), custom, models_dir(state), cpu);
    if (!job) return fail(job.error());
    if (!job->value) return Result<EmbedderHandle>(fail(job->value.error()));
    auto model = (*job->value)->lock();
    if (custom == custom_model_folder(*state.db)) {
        app::fit_vector_store_to_model(state, *model);
    } else if (auto fits = app::check_fits_vector_store(state, *model); !fits) {
        return Result<EmbedderHandle>(fail(fits.error()));
    }
    return Result<EmbedderHandle>(*job->value);
}

void install_text_model(AppHandle& app, const EmbedderHandle& embedder,
                        const std::optional<std::string>& custom) {
    app::install_text_embedder(app.state(), embedder);
    app::align_vectors_with_model(app, app::text_model_identity(custom));
}

struct LoadedFlags {
    bool embedder = false;
    bool clip = false;
    bool captioner = false;
    bool llm = false;
};

LoadedFlags loaded_flags(AppState& state) {
    LoadedFlags flags;
    flags.embedder = slot_holds(state);
    flags.clip = clip_loaded(state);
    flags.captioner = captioner_attached(state);
    flags.llm = llm::is_llm_loaded(state.llm);
    return flags;
}

// What the model list says of a model beyond the flags: "ready" (loaded),
// "loading" (a load is under way), "failed" (the last load failed, for the
// reason in `error`) or "not_loaded" (no load has run, or the model was
// unloaded since; `reason` says why when its load was skipped).
struct LoadState {
    std::string_view state;
    std::optional<std::string> error;
    std::optional<std::string> reason;
};

LoadState load_state(bool loaded, const LoadRecord::Snapshot& loads) {
    if (loaded) return {"ready", std::nullopt, std::nullopt};
    if (loads.loading) return {"loading", std::nullopt, std::nullopt};
    if (loads.failure) return {"failed", loads.failure, failure_reason(*loads.failure)};
    return {"not_loaded", std::nullopt, loads.skipped};
}

json::OrderedJson download_json(const std::optional<ModelDownload>& download) {
    if (!download) return nullptr;
    return {{"model", download->model}, {"size_mb", download->size_mb}};
}

bool reranker_loaded(AppState& state) {
    auto model = state.reranker.model->lock();
    return !model.poisoned() && model->has_value();
}

// Whether the model of `key` is loaded, and its last load's record.
std::pair<bool, LoadRecord::Snapshot> model_facts(AppState& state, std::string_view key) {
    const app::ModelLoads& loads = *state.model_loads;
    if (key == "embedder") return {slot_holds(state), loads.text_embedder.record.snapshot()};
    if (key == "clip") return {clip_loaded(state), loads.image_embedder.record.snapshot()};
    if (key == "captioner") return {captioner_attached(state), loads.captioner.record.snapshot()};
    if (key == "reranker") return {reranker_loaded(state), state.reranker.load_record->snapshot()};
    return {llm::is_llm_loaded(state.llm), state.llm.load_record->snapshot()};
}

CommandResult get_model_status(AppHandle& app) {
    AppState& state = app.state();
    auto stored = state.db->get_setting("performance_profile");
    const std::string_view profile = app::profile_name(
        app::parse_performance_profile(stored && *stored ? **stored : std::string())
            .value_or(app::PerformanceProfile::balanced));
    const fs::path cache = models_dir(state);
    json::OrderedJson entries = json::OrderedJson::array();
    for (const RegisteredModel& model : model_registry()) {
        const auto [loaded, loads] = model_facts(state, model.key);
        const LoadState loading = load_state(loaded, loads);
        // A profile that does not use the model still says what it would take.
        const std::optional<ModelDownload> download = model.download_for(profile);
        const ModelDownload shown = download.value_or(model.max.value_or(ModelDownload{}));
        json::OrderedJson entry = json::OrderedJson::object();
        entry["key"] = model.key;
        entry["label"] = model.label;
        entry["feature"] = model.feature;
        entry["model"] = shown.model;
        entry["size_mb"] = shown.size_mb;
        entry["applies"] = download.has_value();
        entry["loaded"] = loaded;
        entry["on_disk"] = is_model_cached(cache, model.cache_word);
        entry["lazy"] = model.lazy;
        entry["state"] = loading.state;
        entry["error"] =
            loading.error ? json::OrderedJson(*loading.error) : json::OrderedJson(nullptr);
        entry["reason"] =
            loading.reason ? json::OrderedJson(*loading.reason) : json::OrderedJson(nullptr);
        entry["tiers"] = {{"lite", download_json(model.lite)},
                          {"balanced", download_json(model.balanced)},
                          {"max", download_json(model.max)}};
        entries.push_back(std::move(entry));
    }
    return entries;
}

CommandResult get_model_loaded_status(AppHandle& app) {
    const LoadedFlags flags = loaded_flags(app.state());
    return json::OrderedJson{{"embedder", flags.embedder},
                             {"clip", flags.clip},
                             {"captioner", flags.captioner},
                             {"llm", flags.llm}};
}

// The pipeline's text embedder, when it has none, from the same model as the
// rest of the program (the stored custom folder, else the default model).
CommandResult initialize_pipeline(AppHandle& app) {
    AppState& state = app.state();
    if (state.pipeline->embedder.get()) return null_result();
    if (auto created = create_models_dir(state); !created) return fail(created.error());
    auto embedder =
        load_fitting_text_embedder(app, custom_model_folder(*state.db), force_cpu(*state.db));
    if (!embedder) return fail(embedder.error());
    if (!*embedder) return fail(embedder->error());
    if (!state.pipeline->embedder.get())
        state.pipeline->embedder.set(semantic::loaded_text_embedder(**embedder));
    return null_result();
}

Status retry_text_embedder(AppHandle& app, bool cpu) {
    AppState& state = app.state();
    if (auto allowed = tasks::ensure_mode_allows(state.app_mode->load(), "search"); !allowed) {
        return allowed;
    }
    emit_status(app, "model-status", "loading");
    const auto custom = custom_model_folder(*state.db);
    auto embedder = load_fitting_text_embedder(app, custom, cpu);
    // Pages that showed "loading" would otherwise keep showing it.
    if (!embedder || !*embedder) emit_status(app, "model-status", "failed");
    if (!embedder) return fail(embedder.error());
    if (!*embedder) return fail(embedder->error());
    install_text_model(app, **embedder, custom);
    emit_status(app, "model-status", "ready");
    return {};
}

// A load that ran and failed is sent on `event`: the pages that show the
// model read its row again, as they do when a load succeeds.
template <typename Model>
Result<std::shared_ptr<Model>> load_media_model(
    AppHandle& app, app::ModelLoad<std::shared_ptr<Model>>& loads,
    const std::function<Result<std::shared_ptr<Model>>(const fs::path&, bool)>& loader,
    std::string_view what, std::string_view event, bool cpu) {
    if (!loader) return fail("The {} is not available in this build", what);
    auto job = app::shared_model_load<std::shared_ptr<Model>>(
        app.runtime(), loads, fmt::format("{}", cpu),
        [&, dir = models_dir(app.state())] { return loader(dir, cpu); });
    if (!job || !job->value) emit_status(app, event, "failed");
    if (!job) return fail(job.error());
    return std::move(job->value);
}

Status retry_image_embedder(AppHandle& app, bool cpu) {
    AppState& state = app.state();
    if (auto allowed = tasks::ensure_mode_allows(state.app_mode->load(), "search"); !allowed) {
        return allowed;
    }
    auto model = load_media_model<semantic::ImageEmbedder>(app, state.model_loads->image_embedder,
                                                           loaders(state).load_image_embedder,
                                                           "image embedder", "clip-status", cpu);
    if (!model) return fail(model.error());
    app::install_image_embedder(state, *model);
    emit_status(app, "clip-status", "ready");
    return {};
}

Status retry_captioner(AppHandle& app, bool cpu) {
    AppState& state = app.state();
    if (auto allowed = tasks::ensure_mode_allows(state.app_mode->load(), "indexing"); !allowed) {
        return allowed;
    }
    auto model = load_media_model<semantic::ImageCaptioner>(
        app, state.model_loads->captioner, loaders(state).load_captioner, "image captioner",
        "captioner-status", cpu);
    if (!model) return fail(model.error());
    state.pipeline->captioner.set(*model);
    emit_status(app, "captioner-status", "ready");
    return {};
}

CommandResult retry_model_download(AppHandle& app, const std::string& key) {
    AppState& state = app.state();
    if (auto created = create_models_dir(state); !created) return fail(created.error());
    const bool cpu = force_cpu(*state.db);
    // The user expects the downloads to be tried again: also the reranker's,
    // which otherwise the next search loads.
    semantic::reranker::allow_reranker_retry(state.reranker);
    Status done;
    if (key == "llm") {
        llm::allow_llm_retry(state.llm);
        done = ensure_llm_loaded_for_profile(app);
    } else if (key == "embedder") {
        done = retry_text_embedder(app, cpu);
    } else if (key == "clip") {
        done = retry_image_embedder(app, cpu);
    } else if (key == "captioner") {
        done = retry_captioner(app, cpu);
    } else if (key == "reranker") {
        done = semantic::reranker::ensure_reranker_loaded(state.reranker);
    } else {
        return fail("unknown model_key: " + key);
    }
    if (!done) return fail(done.error());
    return null_result();
}

CommandResult get_model_info(AppHandle& app) {
    AppState& state = app.state();
    auto custom = state.db->get_setting("custom_model_path");
    const std::optional<std::string> custom_path = custom ? *custom : std::nullopt;
    std::optional<semantic::embedder::EmbedderInfo> info;
    if (auto slot = state.embedder->lock(); slot->has_value()) {
        // A model whose own lock an earlier failure left poisoned still counts as ready.
        auto snapshot = semantic::embedder::embedder_model_info(**slot);
        info = snapshot ? *snapshot
                        : semantic::embedder::EmbedderInfo{"cpu", std::nullopt, 8, false, false};
    }
    auto gpu = state.db->get_setting("gpu_enabled");
    const bool gpu_enabled = !gpu || !*gpu || **gpu == "true";
    json::OrderedJson out = json::OrderedJson::object();
    out["default_model"] = semantic::embedder::kDefaultModelRepo;
    out["default_dimension"] = 384;
    out["custom_model_path"] =
        custom_path ? json::OrderedJson(*custom_path) : json::OrderedJson(nullptr);
    out["is_custom"] = custom_path && !custom_path->empty();
    out["ready"] = info.has_value();
    out["gpu_available"] = info ? info->gpu_available : false;
    out["gpu_enabled"] = gpu_enabled;
    out["device_type"] = info ? info->device_type : std::string("cpu");
    out["batch_size"] = info ? info->batch_size : semantic::embedder::kCpuBatchSize;
    out["fallback_reason"] = info && info->fallback_reason
                                 ? json::OrderedJson(*info->fallback_reason)
                                 : json::OrderedJson(nullptr);
    return out;
}

// What differs among the three reloads of the text embedder.
struct Reload {
    std::optional<bool> store_gpu{};      // toggle_gpu: the new switch, stored first
    std::optional<std::string> custom{};  // the folder to load; none for the default model
    std::optional<bool> cpu{};            // none: from the stored switch
    std::string_view failure_prefix{};    // before a loader's error
    enum class Setting { keep, store_custom, delete_custom } setting = Setting::keep;
};

// The new model, loaded and installed everywhere, or the reason it is not;
// the old one serves meanwhile and after a failure.
Status load_and_install(AppHandle& app, const Reload& reload) {
    const bool cpu = reload.cpu.value_or(force_cpu(*app.state().db));
    auto embedder = load_fitting_text_embedder(app, reload.custom, cpu);
    if (!embedder) return fail(embedder.error().context("Task failed"));
    if (!*embedder) return fail(embedder->error().context(reload.failure_prefix));
    install_text_model(app, **embedder, reload.custom);
    return {};
}

Status reload_steps(AppHandle& app, Reload& reload) {
    db::Database& db = *app.state().db;
    if (reload.store_gpu) {
        if (auto stored = db.set_setting("gpu_enabled", *reload.store_gpu ? "true" : "false");
            !stored) {
            return stored;
        }
    }
    emit_status(app, "model-status", "loading");
    // Pages that showed "loading" would otherwise keep showing it; the reason
    // is the command's answer.
    if (auto installed = load_and_install(app, reload); !installed) {
        emit_status(app, "model-status", "failed");
        return installed;
    }
    emit_status(app, "model-status", "ready");
    if (reload.setting == Reload::Setting::store_custom)
        return db.set_setting("custom_model_path", *reload.custom);
    if (reload.setting == Reload::Setting::delete_custom)
        return db.delete_setting("custom_model_path");
    return {};
}

// The one `model_reload` task: claims the slot, reloads, releases it on every path.
CommandResult reload_text_model(AppHandle& app, Reload reload) {
    tasks::TaskSlot& slot = *app.state().background_task;
    if (auto claimed = tasks::start_background_task(slot, app, tasks::TaskKind::model_reload);
        !claimed) {
        return fail(claimed.error());
    }
    Status done = reload_steps(app, reload);
    (void)tasks::finish_background_task(slot, app);
    if (!done) return fail(done.error());
    return null_result();
}

CommandResult toggle_gpu(AppHandle& app, bool enabled) {
    return reload_text_model(app, {.store_gpu = enabled,
                                   .custom = custom_model_folder(*app.state().db),
                                   .cpu = !enabled,
                                   .failure_prefix = "Failed to reload model"});
}

CommandResult load_custom_model(AppHandle& app, const std::string& path) {
    std::error_code error;
    if (path.empty() || !fs::exists(fs::status(path, error))) {
        return fail("Directory does not exist");
    }
    return reload_text_model(app, {.custom = path,
                                   .failure_prefix = "Failed to load model",
                                   .setting = Reload::Setting::store_custom});
}

CommandResult revert_to_default_model(AppHandle& app) {
    return reload_text_model(
        app, {.failure_prefix = "Failed to load model", .setting = Reload::Setting::delete_custom});
}

}  // namespace

bool is_model_cached(const fs::path& models_folder, std::string_view word) {
    const std::string wanted = utf8::to_lower(word);
    std::error_code error;
    fs::directory_iterator entries(models_folder, error);
    if (error) return false;
    for (const fs::directory_entry& entry : entries) {
        const std::string name = utf8::to_lower(entry.path().filename().string());
        if (name.find(wanted) == std::string::npos) continue;
        fs::directory_iterator revisions(entry.path() / "snapshots", error);
        if (!error && revisions != fs::directory_iterator()) return true;
        error.clear();
    }
    return false;
}

void add_model_commands(app::HandlerTable& table) {
    table["get_model_status"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        return get_model_status(app);
    };
    table["get_model_loaded_status"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        return get_model_loaded_status(app);
    };
    table["is_pipeline_ready"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        return json::OrderedJson(slot_holds(app.state()));
    };
    table["initialize_pipeline"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        return initialize_pipeline(app);
    };
    table["retry_model_download"] = [](const CommandArgs& args, AppHandle& app) -> CommandResult {
        return retry_model_download(app, args.text("modelKey"));
    };
    table["get_model_info"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        return get_model_info(app);
    };
    table["toggle_gpu"] = [](const CommandArgs& args, AppHandle& app) -> CommandResult {
        return toggle_gpu(app, args.boolean("enabled"));
    };
    table["load_custom_model"] = [](const CommandArgs& args, AppHandle& app) -> CommandResult {
        return load_custom_model(app, args.text("path"));
    };
    table["revert_to_default_model"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        return revert_to_default_model(app);
    };
}

Status ensure_llm_loaded_for_profile(app::AppHandle& app) {
    app::AppState& state = app.state();
    if (auto allowed = tasks::ensure_mode_allows(state.app_mode->load(), "ai_chat"); !allowed) {
        return allowed;
    }
    // The chat wants the model: the idle monitor keeps it from now on.
    state.llm.keep_loaded->store(true);
    return llm::ensure_llm_for_profile(state.llm, &app.runtime());
}

}  // namespace app_lib::commands
