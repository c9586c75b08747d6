// Commands around the language model's smaller jobs and its control: rename
// suggestions, follow-up questions, loading ahead of use, and cancelling.
#include "app/features.h"
#include "commands/assistant_text.h"
#include "commands/model_commands.h"
#include "commands/registry.h"
#include "llm/llm_state.h"
#include "llm/one_shot.h"
#include "llm/prompts.h"

namespace app_lib::commands {
namespace {

using app::AppHandle;
using app::AppState;
using app::CommandArgs;
using app::CommandResult;

// Asked before each model load or generation, since the mode can change while
// a command waits.
Status model_use_allowed(AppState& state) {
    // Tests the mode as it is at this moment; the answer is not kept, so callers ask again after
    // slow steps.
    return tasks::ensure_mode_allows(state.app_mode->load(), "ai_chat");
}

// Collects the file's row and chunks, has the model propose names from a short sample of the text,
// and parses the reply into a list. Each failing step ends the command with its own error, before
// the model is used where possible.
CommandResult suggest_rename(const CommandArgs& args, AppHandle& app) {
    AppState& state = app.state();
    if (auto allowed = model_use_allowed(state); !allowed) return fail(allowed.error());
    if (!app::is_feature_enabled(*state.db, "rename")) return fail("ai_disabled");
    const std::int64_t file_id = args.integer("fileId");
    auto file = state.db->get_file_by_id(file_id);
    if (!file) return fail(file.error());
    // The query succeeded but found no row, which is a different failure from a database error.
    if (!*file) return fail("file {} not found", file_id);
    auto chunks = state.db->get_chunks_for_file(file_id);
    if (!chunks) return fail(chunks.error());

    // Asked a second time because the mode may have changed during the database reads above.
    if (auto allowed = model_use_allowed(state); !allowed) return fail(allowed.error());
    // The command blocks on get() until the whole reply is there.
    auto reply =
        llm::generate_rename_suggestions(app.runtime(), state.llm, (*file)->filename,
                                         (*file)->extension, rename_content_sample(*chunks))
            .get();
    if (!reply) return fail(reply.error());
    // The parser also receives the file's extension and its present name without that extension.
    auto names =
        llm::parse_rename_suggestions(*reply, (*file)->extension, current_base_name(**file));
    // A reply without a single usable name is reported as an error, so a success carries at least
    // one suggestion.
    if (names.empty())
        return fail("LLM returned no usable suggestions \u2014 try again or rename manually.");
    return json::OrderedJson(names);
}

CommandResult suggest_followups(const CommandArgs& args, AppHandle& app) {
    AppState& state = app.state();
    auto profile = state.db->get_setting("performance_profile");
    if (!profile) return fail(profile.error());
    // The lite profile gets an empty list rather than an error, and this is settled before the
    // mode and feature checks, so those cannot fail the command there. A profile that was never
    // stored counts as balanced.
    if (profile->value_or("balanced") == "lite") return json::OrderedJson::array();
    // Gated like the answers they follow.
    if (auto allowed = model_use_allowed(state); !allowed) return fail(allowed.error());
    if (!app::is_feature_enabled(*state.db, "rag")) return fail("ai_disabled");
    // Both texts come from the caller; nothing is looked up in the database for them.
    auto reply = llm::generate_followups(app.runtime(), state.llm, args.text("question"),
                                         args.text("answer"))
                     .get();
    if (!reply) return fail(reply.error());
    return json::OrderedJson(followup_questions(*reply));
}

}  // namespace

void add_assistant_commands(app::HandlerTable& table) {
    table["suggest_rename"] = suggest_rename;
    table["suggest_followups"] = suggest_followups;
    table["ensure_llm_loaded"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        // The loading helper carries its own result: true is answered only if it succeeded, and
        // its error is passed on otherwise.
        if (auto loaded = ensure_llm_loaded_for_profile(app); !loaded) return fail(loaded.error());
        return json::OrderedJson(true);
    };
    // Stops the running summary and answer generations; each closes on its own.
    table["cancel_active_llm_work"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        // Background and interactive generations are cancelled separately, so both calls are
        // needed. The command answers null without waiting for either to end.
        llm::cancel_background_generation(app.state().llm);
        llm::cancel_interactive_generation(app.state().llm);
        return json::OrderedJson(nullptr);
    };
}

}  // namespace app_lib::commands
