// Commands of the performance profile and the feature toggles: the hardware
// report, the effective profile with its toggles, a profile change with what
// it implies, and one toggle switched by the user.
#include "app/features.h"
#include "app/performance_profile.h"
#include "background_summary/state_ops.h"
#include "commands/command_results.h"
#include "commands/registry.h"
#include "db/settings.h"

namespace app_lib::commands {

namespace {

using app::AppHandle;
using app::AppState;
using app::CommandArgs;
using app::CommandResult;
using app::PerformanceProfile;

// An unset value and a failed read both come back as empty text, so callers cannot tell them
// apart.
std::string stored_text(db::Database& db, std::string_view key) {
    auto stored = db.get_setting(key);
    return stored && *stored ? **stored : std::string();
}

// Whether background summaries run after a change of `feature`'s toggle or of
// the profile; only the exact stored "lite" holds them back here.
void switch_summaries(AppHandle& app, bool enabled) {
    background_summary::set_summaries_enabled(app, *app.state().summary_state, enabled);
}

// A move to a larger profile leaves images without captions: the note tells
// the user interface; a move down clears it; an unchanged profile keeps it.
void note_caption_migration(db::Database& db, const std::string& old_text,
                            PerformanceProfile next) {
    // With no earlier profile known there is no move to describe, and an existing note stays.
    if (old_text.empty()) return;
    // Only the three exact names are parsed. Any other stored text leaves old empty, which skips
    // both comparisons below and goes on to write a note.
    const auto old = old_text == "lite" || old_text == "balanced" || old_text == "max"
                         ? app::parse_performance_profile(old_text)
                         : std::nullopt;
    if (old && *old == next) return;
    // Relies on the enumerators being ordered from the smallest profile to the largest.
    if (old && *old > next) {
        (void)db.set_setting("pending_migration", "");
        return;
    }
    // A failed count becomes 0 and the note is still written. Moving from "lite" to "balanced"
    // with 12 uncaptioned images stores from "lite", missing_captions 12 and to "balanced".
    const std::int64_t missing = db.count_images_without_caption().value_or(0);
    json::Json note = {{"from", old_text},
                       {"missing_captions", missing},
                       {"to", app::profile_name(next)}};  // keys sorted, written compact
    (void)db.set_setting("pending_migration", json::dump(note));
}

// The name is parsed before anything is written, so an unknown profile changes nothing. Once the
// new name is stored, the remaining steps run without a way to fail the command.
CommandResult set_performance_profile(AppHandle& app, const std::string& text) {
    const auto next = app::parse_performance_profile(text);
    if (!next) return fail("Unknown profile: " + text);
    AppState& state = app.state();
    db::Database& db = *state.db;
    // Must be read before the new name is stored; afterwards the old and new profiles would look
    // equal and no caption note would be written or cleared.
    const std::string old_text = stored_text(db, "performance_profile");
    const std::string name(app::profile_name(*next));
    if (auto stored = db.set_setting("performance_profile", name); !stored) {
        return fail(stored.error());
    }
    // Overwrites each toggle's stored choice, so no "true" or "false" set under the previous
    // profile survives. This happens even when the same profile is chosen again. Failed writes are
    // ignored.
    for (const app::FeatureToggle& toggle : app::feature_toggles()) {
        (void)db.set_setting(toggle.setting_key, "");
    }
    llm::set_llm_profile(state.llm, name);
    semantic::reranker::set_reranker_profile(state.reranker, name);
    note_caption_migration(db, old_text, *next);
    switch_summaries(app, *next != PerformanceProfile::lite);
    // Changing the profile alone is not relied on to end generation already under way: both the
    // background and the interactive kind are cancelled here. The model table lists no language
    // model for this profile.
    if (*next == PerformanceProfile::lite) {
        llm::cancel_background_generation(state.llm);
        llm::cancel_interactive_generation(state.llm);
    }
    return null_result();
}

CommandResult get_performance_profile(AppHandle& app) {
    db::Database& db = *app.state().db;
    const PerformanceProfile profile = app::effective_profile(db);
    json::OrderedJson features = json::OrderedJson::object();
    for (const app::FeatureToggle& toggle : app::feature_toggles()) {
        // The stored toggle is read with the profile's own default as the fallback, so the answer
        // reflects both the user's choice and the profile.
        features[std::string(toggle.name)] =
            db::get_bool_setting(db, toggle.setting_key, app::feature_default(toggle, profile));
    }
    json::OrderedJson out = json::OrderedJson::object();
    out["profile"] = app::profile_name(profile);
    out["features"] = std::move(features);
    return out;
}

CommandResult set_feature_enabled(AppHandle& app, const std::string& feature, bool enabled) {
    const app::FeatureToggle* toggle = app::find_feature_toggle(feature);
    if (toggle == nullptr) return fail("Unknown feature: " + feature);
    AppState& state = app.state();
    // Stored before anything running is touched: if the write fails, the command ends with
    // generation and summaries left as they were.
    if (auto stored = state.db->set_setting(toggle->setting_key, enabled ? "true" : "false");
        !stored) {
        return fail(stored.error());
    }
    // Switching a feature off also stops its work in progress, and each feature cancels only its
    // own kind: "rag" the interactive generation, "summaries" the background one. Switching on
    // cancels nothing.
    if (!enabled && toggle->name == "rag") llm::cancel_interactive_generation(state.llm);
    if (!enabled && toggle->name == "summaries") llm::cancel_background_generation(state.llm);
    if (toggle->name == "summaries") {
        // Enabling summaries under a stored "lite" saves the toggle as "true" but still passes
        // false here. An unset or unreadable profile is empty text, which is not "lite", so
        // summaries are then switched on.
        switch_summaries(app, enabled && stored_text(*state.db, "performance_profile") != "lite");
    }
    return null_result();
}

}  // namespace

// Command names and argument keys are matched as text, so renaming one here means changing its
// callers too.
void add_profile_commands(app::HandlerTable& table) {
    table["get_hardware_info"] = [](const CommandArgs&, AppHandle&) -> CommandResult {
        return app::to_json(app::detect_gpu());
    };
    table["get_performance_profile"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        return get_performance_profile(app);
    };
    table["set_performance_profile"] = [](const CommandArgs& args,
                                          AppHandle& app) -> CommandResult {
        return set_performance_profile(app, args.text("profile"));
    };
    table["set_feature_enabled"] = [](const CommandArgs& args, AppHandle& app) -> CommandResult {
        return set_feature_enabled(app, args.text("feature"), args.boolean("enabled"));
    };
}

}  // namespace app_lib::commands
