#include "app/features.h"

#include <algorithm>
#include <array>
#include <string>

#include "lib/utf8.h"

namespace app_lib::app {

bool feature_enabled(db::Database& db, std::string_view feature,
                     std::string_view recommended_profile) {
    static constexpr std::array<std::string_view, 5> kFeatures = {"rag", "rename", "summaries",
                                                                  "video", "whisper"};
    if (std::ranges::find(kFeatures, feature) == kFeatures.end()) return false;
    const std::string key = "feature_" + std::string(feature) + "_enabled";
    if (auto toggle = db.get_setting(key); toggle && *toggle && !(*toggle)->empty()) {
        return **toggle == "true";
    }
    if (feature == "video" || feature == "whisper") return false;
    std::string profile(recommended_profile);
    if (auto stored = db.get_setting("performance_profile"); stored && *stored) {
        const std::string lowered = utf8::to_lower(**stored);
        if (lowered == "lite" || lowered == "balanced" || lowered == "max") profile = lowered;
    }
    return profile != "lite";
}

bool summaries_feature_enabled(db::Database& db, std::string_view recommended_profile) {
    if (auto toggle = db.get_setting("feature_summaries_enabled"); toggle && *toggle) {
        return **toggle == "true";
    }
    std::string profile(recommended_profile);
    if (auto stored = db.get_setting("performance_profile"); stored && *stored) {
        if (**stored == "lite" || **stored == "balanced" || **stored == "max") profile = **stored;
    }
    return profile != "lite";
}

}  // namespace app_lib::app
