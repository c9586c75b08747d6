// The score of a file found similar to another: its best chunk similarity
// blended with small bonuses for the same extension, a similar size, a shared
// folder path and close modification times. Weights sum to 1.
#pragma once

#include "db/rows.h"

namespace app_lib::commands {

double similar_file_score(const db::FileRow& source, const db::FileRow& candidate,
                          float best_similarity);

}  // namespace app_lib::commands
