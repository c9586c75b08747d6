/*
 * Answers whether a feature is on by reading the settings anew on each call, so a changed setting
 * counts from the next question. Both feature_enabled overloads run one template and differ in how
 * the recommended profile reaches it: given by the caller, or found by probing the hardware. The
 * summaries check stands apart because it reads empty and mixed-case texts differently.
 */
#include "app/features.h"

#include <algorithm>
#include <array>
#include <string>

#include "lib/utf8.h"
#include "platform/hardware.h"

namespace app_lib::app {

namespace {

// `recommended` gives the machine's profile, asked for only when no stored
// setting decides.
template <typename Recommended>
bool feature_gate(db::Database& db, std::string_view feature, Recommended&& recommended) {
    static constexpr std::array<std::string_view, 5> kFeatures = {"rag", "rename", "summaries",
                                                                  "video", "whisper"};
    // Refuses an unknown name before it can become part of a settings key.
    if (std::ranges::find(kFeatures, feature) == kFeatures.end()) return false;
    const std::string key = "feature_" + std::string(feature) + "_enabled";
    // A failed read, a missing value and an empty text all fall through to the defaults; any other
    // text, such as "TRUE" or "1", is off.
    if (auto toggle = db.get_setting(key); toggle && *toggle && !(*toggle)->empty()) {
        return **toggle == "true";
    }
    if (feature == "video" || feature == "whisper") return false;
    if (auto stored = db.get_setting("performance_profile"); stored && *stored) {
        const std::string lowered = utf8::to_lower(**stored);
        // A stored "Lite" is lowered and turns the feature off, while "turbo" leaves the answer to
        // the recommendation.
        if (lowered == "lite" || lowered == "balanced" || lowered == "max") return lowered != "lite";
    }
    return recommended() != "lite";
}

}  // namespace

bool feature_enabled(db::Database& db, std::string_view feature,
                     std::string_view recommended_profile) {
    return feature_gate(db, feature, [&] { return recommended_profile; });
}

bool feature_enabled(db::Database& db, std::string_view feature) {
    return feature_gate(db, feature, [] {
        return std::string(platform::recommended_profile(platform::probe_machine_size()));
    });
}

bool summaries_feature_enabled(db::Database& db, std::string_view recommended_profile) {
    if (auto toggle = db.get_setting("feature_summaries_enabled"); toggle && *toggle) {
        return **toggle == "true";
    }
    std::string profile(recommended_profile);
    if (auto stored = db.get_setting("performance_profile"); stored && *stored) {
        // "Lite" fails this exact comparison, so the recommended profile stands.
        if (**stored == "lite" || **stored == "balanced" || **stored == "max") profile = **stored;
    }
    return profile != "lite";
}

}  // namespace app_lib::app
