// The summaries toggle: the stored switch, else the profile, else the machine's.
#include <gtest/gtest.h>

#include "app/features.h"
#include "support/db_test_database.h"

namespace app_lib::app {
namespace {

// Checks two on/off decisions by table: `summaries_feature_enabled` here and `feature_enabled`,
// for a feature given by name, below. A row stores up to two settings in a database of its own and
// passes the recommended profile as an argument, so its result shows which of the three sources
// decided. The two functions differ on empty stored text and on the letter case of profiles.
TEST(SummariesFeature, StoredToggleThenProfileThenRecommendation) {
    const struct {
        std::optional<std::string> toggle;
        std::optional<std::string> profile;
        std::string_view recommended;
        bool enabled;
    } cases[] = {
        {"true", "lite", "lite", true},  // an explicit toggle wins over the profile
        {"TRUE", std::nullopt, "max", false},
        {"", std::nullopt, "max", false},
        {std::nullopt, "lite", "max", false},
        {std::nullopt, "balanced", "lite", true},
        {std::nullopt, std::nullopt, "lite", false},
        {std::nullopt, "Lite", "lite", false},  // unknown profile: the recommendation
        {std::nullopt, "Lite", "max", true},
    };
    for (const auto& c : cases) {
        test::TestDatabase database;
        // An unset toggle writes no row, which is not the same as storing empty text: with `max`
        // recommended, a stored "" is off, while no toggle and no usable profile is on.
        if (c.toggle) {
            ASSERT_TRUE(database.db->set_setting("feature_summaries_enabled", *c.toggle));
        }
        if (c.profile) {
            ASSERT_TRUE(database.db->set_setting("performance_profile", *c.profile));
        }
        EXPECT_EQ(summaries_feature_enabled(*database.db, c.recommended), c.enabled)
            << c.toggle.value_or("-") << " " << c.profile.value_or("-") << " " << c.recommended;
    }
}

// Empty text counts as no toggle here, and "LITE" is read as `lite`, so the recommended `max`
// never gets to decide. `video` stays off by default even under `max`.
TEST(FeatureGate, StoredTextThenProfileThenRecommendation) {
    const struct {
        std::string_view feature;
        std::optional<std::string> toggle;
        std::optional<std::string> profile;
        std::string_view recommended;
        bool enabled;
    } cases[] = {
        {"rag", "true", "lite", "lite", true},
        {"rag", "false", "max", "max", false},
        {"rag", "", "balanced", "lite", true},  // empty text: the default decides
        {"rag", std::nullopt, "LITE", "max", false},  // profiles in any letter case
        {"rename", std::nullopt, "turbo", "lite", false},  // unknown: the recommendation
        {"rename", std::nullopt, std::nullopt, "balanced", true},
        {"video", std::nullopt, "max", "max", false},
        {"whisper", "true", std::nullopt, "lite", true},
        {"chat", "true", "max", "max", false},  // not a feature
    };
    for (const auto& c : cases) {
        test::TestDatabase database;
        if (c.toggle) {
            // `rag` is stored as `feature_rag_enabled`. The `chat` row writes such a setting too,
            // so its false result does not come from a missing value.
            ASSERT_TRUE(database.db->set_setting("feature_" + std::string(c.feature) + "_enabled",
                                                 *c.toggle));
        }
        if (c.profile) {
            ASSERT_TRUE(database.db->set_setting("performance_profile", *c.profile));
        }
        EXPECT_EQ(feature_enabled(*database.db, c.feature, c.recommended), c.enabled)
            << c.feature << " " << c.toggle.value_or("-") << " " << c.profile.value_or("-");
    }
}

}  // namespace
}  // namespace app_lib::app
