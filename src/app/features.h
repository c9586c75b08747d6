// The feature toggles that background work consults.
#pragma once

#include <string_view>

#include "db/database.h"

namespace app_lib::app {

// Whether background summaries are on: the setting `feature_summaries_enabled`
// when stored ("true" is on); otherwise on unless the performance profile is
// "lite", a missing or unknown stored profile counting as `recommended_profile`.
// Never fails.
bool summaries_feature_enabled(db::Database& db, std::string_view recommended_profile);

}  // namespace app_lib::app
