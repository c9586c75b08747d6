#include "app/features.h"

#include <string>

namespace app_lib::app {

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
