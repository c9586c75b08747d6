// The feature toggles that commands and background work consult.
#pragma once

#include <string_view>

#include "db/database.h"

namespace app_lib::app {

// The commands' gate of a feature ("rag", "rename", "summaries", "video",
// "whisper"): the setting `feature_<name>_enabled` when it holds text ("true"
// is on); otherwise "video" and "whisper" are off and the others on unless the
// performance profile is "lite", a missing or unknown stored profile counting
// as `recommended_profile`. Any other name is off. Never fails.
bool feature_enabled(db::Database& db, std::string_view feature,
                     std::string_view recommended_profile);
// The same with this machine's recommended profile, probed only when needed.
bool feature_enabled(db::Database& db, std::string_view feature);

// The background summaries' own reading: a stored empty text is off, and the
// stored profile counts only when written in lower case.
bool summaries_feature_enabled(db::Database& db, std::string_view recommended_profile);

}  // namespace app_lib::app
