#include "app/features.h"

#include <array>

#include "db/settings.h"

namespace app_lib::app {

namespace {

constexpr std::array<FeatureToggle, 5> kToggles{{
    {"rag", "feature_rag_enabled", true},
    {"summaries", "feature_summaries_enabled", true},
    {"rename", "feature_rename_enabled", true},
    {"whisper", "feature_whisper_enabled", false},
    {"video", "feature_video_enabled", false},
}};

}  // namespace

std::span<const FeatureToggle> feature_toggles() {
    return kToggles;
}

const FeatureToggle* find_feature_toggle(std::string_view name) {
    for (const FeatureToggle& toggle : kToggles) {
        if (toggle.name == name) return &toggle;
    }
    return nullptr;
}

bool feature_default(const FeatureToggle& toggle, PerformanceProfile profile) {
    return toggle.on_by_profile && profile != PerformanceProfile::lite;
}

bool is_feature_enabled(db::Database& db, std::string_view name,
                        const ProfileRecommendation& recommend) {
    const PerformanceProfile profile = effective_profile(db, recommend);
    const FeatureToggle* toggle = find_feature_toggle(name);
    if (toggle == nullptr) return false;
    return db::get_bool_setting(db, toggle->setting_key, feature_default(*toggle, profile));
}

bool summaries_feature_enabled(db::Database& db, std::string_view recommended_profile) {
    return is_feature_enabled(db, "summaries", [&] {
        return parse_performance_profile(recommended_profile)
            .value_or(PerformanceProfile::balanced);
    });
}

}  // namespace app_lib::app
