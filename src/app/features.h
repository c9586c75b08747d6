// The feature toggles: five switches in the settings table whose defaults
// follow the performance profile. The core decides by "rag", "rename" and
// "summaries"; "whisper" and "video" are only stored and reported.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "app/performance_profile.h"
#include "db/database.h"

namespace app_lib::app {

struct FeatureToggle {
    std::string_view name;         // "rag"
    std::string_view setting_key;  // "feature_rag_enabled"
    bool on_by_profile;            // default on unless the profile is `lite`; else off
};

// In the order the user interface reports them: rag, summaries, rename, whisper, video.
std::span<const FeatureToggle> feature_toggles();
// Exact, case-sensitive; none for any other name.
const FeatureToggle* find_feature_toggle(std::string_view name);

bool feature_default(const FeatureToggle& toggle, PerformanceProfile profile);

// The stored toggle ("true" on, any other non-empty text off) or, when empty,
// absent or unreadable, its default under the effective profile. False for a
// name outside the table. Never fails.
bool is_feature_enabled(db::Database& db, std::string_view name,
                        const ProfileRecommendation& recommend = recommend_for_this_machine);

// `is_feature_enabled` for "summaries", with `recommended_profile` standing in
// for the machine's recommendation (background work probes once, at boot).
bool summaries_feature_enabled(db::Database& db, std::string_view recommended_profile);

}  // namespace app_lib::app
