// The text a file summary is written from: the beginning of the file's
// indexed text, bounded so that the prompt and the model's time stay small.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "db/rows.h"

namespace app_lib::background_summary {

inline constexpr std::size_t kSummarySourceChunks = 3;
inline constexpr std::size_t kSummarySourceBytes = 1200;

// The first chunks in `chunk_index` order, each followed by a line feed, cut
// at the last character boundary within kSummarySourceBytes.
std::string summary_source_text(std::span<const db::ChunkRow> chunks);

}  // namespace app_lib::background_summary
