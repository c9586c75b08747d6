// Commands of the language model by hand: its status with the registry, a
// load of a chosen model (on the blocking pool, reported through
// `llm-status`) and an unload. No app mode or toggle refuses them.
#include "commands/model_commands.h"
#include "commands/registry.h"
#include "llm/llm_state.h"
#include "llm/registry.h"

namespace app_lib::commands {

namespace {

using app::AppHandle;
using app::CommandArgs;
using app::CommandResult;

// An absent text becomes null, so the key is still present in the object.
json::OrderedJson optional_text(const std::optional<std::string>& text) {
    return text ? json::OrderedJson(*text) : json::OrderedJson(nullptr);
}

// Works with no model loaded too: `loaded` is then false, and the registry's models and the
// default id are listed all the same.
CommandResult llm_status(AppHandle& app) {
    const llm::LlmState& state = app.state().llm;
    json::OrderedJson models = json::OrderedJson::array();
    for (const llm::LlmModelSpec& model : llm::llm_registry()) {
        models.push_back({{"id", model.id},
                          {"display_name", model.display_name},
                          {"size_mb", model.size_mb},
                          {"ram_mb", model.ram_mb}});
    }
    json::OrderedJson out = json::OrderedJson::object();
    out["loaded"] = llm::is_llm_loaded(state);
    out["model_id"] = optional_text(llm::loaded_llm_model_id(state));
    out["available_models"] = std::move(models);
    out["default_model_id"] = llm::kDefaultLlmModelId;
    return out;
}

// Announces the load before starting it, then waits for the job and reports how the load ended. On
// success the event carries the id read back from the state, not the requested one.
CommandResult llm_load(AppHandle& app, const std::string& id) {
    llm::LlmState state = app.state().llm;  // the copy shares the engine slot
    (void)app.emit("llm-status", {{"loaded", false}, {"loading", true}, {"model_id", id}});
    // The job captures `state` and `id` by value, so it works on its own copies.
    auto job =
        run_on_blocking_pool<void>(app, [state, id] { return llm::load_llm_by_id(state, id); });
    // Two layers of failure: this one means the job itself gave no result, marked with "join"; the
    // one below is the error of the load.
    if (!job) return fail(job.error().context("join"));
    if (!job->value) {
        // Kept as a text because both the event and the command's answer need it.
        const std::string error = job->value.error().message();
        (void)app.emit("llm-status", {{"loaded", false}, {"loading", false}, {"error", error}});
        return fail(error);
    }
    (void)app.emit("llm-status", {{"loaded", true},
                                  {"loading", false},
                                  {"model_id", optional_text(llm::loaded_llm_model_id(state))}});
    return json::OrderedJson(nullptr);
}

}  // namespace

void add_llm_commands(app::HandlerTable& table) {
    table["llm_status"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        return llm_status(app);
    };
    table["llm_load"] = [](const CommandArgs& args, AppHandle& app) -> CommandResult {
        // A call without modelId loads the default model, the same id that llm_status reports as
        // default_model_id.
        return llm_load(
            app, args.optional_text("modelId").value_or(std::string(llm::kDefaultLlmModelId)));
    };
    table["llm_unload"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        // The model is unloaded before the event goes out, so a listener that asks for the status
        // in response doesn't find the old model.
        llm::unload_llm(app.state().llm);
        (void)app.emit("llm-status", {{"loaded", false}, {"model_id", nullptr}});
        return json::OrderedJson(nullptr);
    };
}

}  // namespace app_lib::commands
