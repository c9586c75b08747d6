// The summaries toggle: the stored switch, else the profile, else the machine's.
#include <gtest/gtest.h>

#include "app/features.h"
#include "support/db_test_database.h"

namespace app_lib::app {
namespace {

TEST(SummariesFeature, StoredToggleThenProfileThenRecommendation) {
    const struct {
        std::optional<std::string> toggle;
        std::optional<std::string> profile;
        std::string_view recommended;
        bool enabled;
    } cases[] = {
        {"true", "lite", "lite", true},  // an explicit toggle wins over the profile
        {"TRUE", std::nullopt, "max", false},
        {"", std::nullopt, "max", true},  // the empty text follows the profile again
        {std::nullopt, "lite", "max", false},
        {std::nullopt, "balanced", "lite", true},
        {std::nullopt, std::nullopt, "lite", false},
        {std::nullopt, "Lite", "max", false},  // profile names fold case
        {std::nullopt, " lite", "max", true},  // but are not trimmed: the recommendation
    };
    for (const auto& c : cases) {
        test::TestDatabase database;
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

TEST(FeatureToggles, StoredFormsAndProfileDefaults) {
    const struct {
        std::string_view feature;
        std::optional<std::string> stored;
        std::string_view profile;
        bool enabled;
    } cases[] = {
        {"rag", std::nullopt, "balanced", true}, {"rag", std::nullopt, "lite", false},
        {"rag", "true", "lite", true},           {"rag", "", "max", true},
        {"rag", "TRUE", "max", false},           {"rag", "1", "max", false},
        {"rename", std::nullopt, "max", true},   {"summaries", "false", "balanced", false},
        {"whisper", std::nullopt, "max", false}, {"video", "", "max", false},
        {"video", "true", "lite", true},         {"Rag", "true", "max", false},
        {"whisper ", "true", "max", false},      {"", std::nullopt, "max", false},
    };
    for (const auto& c : cases) {
        test::TestDatabase database;
        ASSERT_TRUE(database.db->set_setting("performance_profile", c.profile));
        if (const FeatureToggle* toggle = find_feature_toggle(c.feature); toggle && c.stored) {
            ASSERT_TRUE(database.db->set_setting(toggle->setting_key, *c.stored));
        }
        EXPECT_EQ(
            is_feature_enabled(*database.db, c.feature, [] { return PerformanceProfile::max; }),
            c.enabled)
            << c.feature << " " << c.stored.value_or("-") << " " << c.profile;
    }
}

TEST(FeatureToggles, WithoutAStoredProfileTheMachineDecides) {
    test::TestDatabase database;
    int probes = 0;
    auto recommend = [&](PerformanceProfile profile) {
        return [&probes, profile] {
            ++probes;
            return profile;
        };
    };
    EXPECT_FALSE(is_feature_enabled(*database.db, "rag", recommend(PerformanceProfile::lite)));
    EXPECT_TRUE(is_feature_enabled(*database.db, "rag", recommend(PerformanceProfile::balanced)));
    ASSERT_TRUE(database.db->set_setting("performance_profile", "nonsense"));
    EXPECT_TRUE(is_feature_enabled(*database.db, "rag", recommend(PerformanceProfile::max)));
    EXPECT_EQ(probes, 3);  // nothing is cached
    ASSERT_TRUE(database.db->set_setting("performance_profile", "balanced"));
    EXPECT_TRUE(is_feature_enabled(*database.db, "rag", recommend(PerformanceProfile::lite)));
    EXPECT_EQ(probes, 3);  // a valid stored profile needs no probe
}

}  // namespace
}  // namespace app_lib::app
