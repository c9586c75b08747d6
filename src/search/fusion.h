// Channel fusion: the keyword, file-name, semantic and image lists merged into
// one hit per file by reciprocal rank (keyword and semantic hits scaled by
// their score against their channel's best, name hits by their coverage),
// then the final score, the noise demotion, the quarter cut-off (which spares
// the keyword channel's files), the places of literal answers (what each file
// holds of the query's words orders the list before any weight does),
// relevance labels, the name-family cap and the cut to the wanted length.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "search/file_name_scoring.h"
#include "search/literal_answers.h"
#include "search/query_terms.h"
#include "search/records.h"

namespace app_lib::search {

struct ChannelLists {
    std::vector<SearchResult> keyword;   // as the keyword channel answered
    std::vector<FileNameHit> file_name;  // sorted and cut to depth by the caller
    std::vector<SearchResult> semantic;  // as the semantic channel answered
};

// One hit of the image vector store, best first.
struct ImageHit {
    std::int64_t file_id = 0;
    float similarity = 0.0f;
};

// The record of a file that only the image channel found; nothing when the
// file is gone or fails the search filters.
using ImageRecordSource = std::function<std::optional<SearchResult>(std::int64_t file_id)>;

inline constexpr float kImageSimilarityFloor = 0.23f;
inline constexpr std::size_t kMaxImageHits = 10;

double image_channel_weight(QueryIntent intent);

// `literal` grades what each file holds of the query.
std::vector<SearchResult> fuse_channels(const ChannelLists& lists, const LiteralQuery& literal,
                                        std::span<const ImageHit> image_hits,
                                        const ImageRecordSource& image_record, QueryIntent intent,
                                        std::size_t limit,
                                        std::chrono::system_clock::time_point now);

}  // namespace app_lib::search
