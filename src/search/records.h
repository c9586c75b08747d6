// Records of a search that cross the core's boundary: the filters the user
// interface sends with every `search` call (read from JSON only) and the hits
// the search answers with (written to JSON only).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/json.h"
#include "lib/runtime.h"

namespace app_lib::search {

// What a search runs: the hybrid search of every channel, one channel alone,
// or the case-insensitive substring search.
enum class SearchMode : std::uint8_t { hybrid, semantic, keyword, exact };

// "hybrid", "semantic", "keyword" or "exact".
std::string_view to_string(SearchMode mode);
// The mode a text names: its word, byte for byte; any other text is hybrid.
SearchMode search_mode_from_text(std::string_view text);

struct SearchFilters {
    // The 22 wire fields, in declared order (the order of the array form).
    SearchMode mode = SearchMode::hybrid;
    std::optional<std::string> scope = std::nullopt;
    std::vector<std::string> scopes;
    std::vector<std::string> file_types;
    std::vector<std::string> exclude_patterns;
    std::optional<std::string> date_from = std::nullopt;
    std::optional<std::string> date_to = std::nullopt;
    std::optional<std::string> date_field = std::nullopt;
    std::optional<std::int64_t> size_min = std::nullopt;
    std::optional<std::int64_t> size_max = std::nullopt;
    std::optional<std::string> camera = std::nullopt;
    std::optional<std::string> has_gps = std::nullopt;  // "yes" / "no"
    std::optional<std::string> artist = std::nullopt;
    std::optional<std::string> album = std::nullopt;
    std::optional<std::int64_t> year_from = std::nullopt;
    std::optional<std::int64_t> year_to = std::nullopt;
    std::optional<std::string> author = std::nullopt;
    std::optional<std::int64_t> page_count_min = std::nullopt;
    std::optional<std::int64_t> page_count_max = std::nullopt;
    std::optional<std::string> has_ocr = std::nullopt;  // "yes" / "no"
    bool no_auto_type_filter = false;
    std::vector<std::int64_t> file_ids;

    // Never on the wire; unset in every record read from JSON.
    // Text the semantic channel embeds in place of the query.
    std::optional<std::string> semantic_query = std::nullopt;
    // Set by the search command; a copy of the record shares the same flag.
    std::optional<runtime::CancelFlag> cancel_flag = std::nullopt;
};

// Reads one filters value in its object or array form.
Result<SearchFilters> search_filters_from_json(const json::Json& value);
// Reads the `filters` argument of a `search` call; the error is the command's
// invalid-arguments answer.
Result<SearchFilters> search_filters_from_invoke(const json::Json& arguments);

// A hit's relevance against the best of its list.
enum class Relevance : std::uint8_t { low, medium, high };
std::string_view to_string(Relevance relevance);  // "low", "medium" or "high"

// The channel (or mode) that found a hit.
enum class MatchType : std::uint8_t { content, semantic, filename, image, exact };
// "content", "semantic", "filename", "image" or "exact".
std::string_view to_string(MatchType match_type);

// How literally a hit answers the query, from least to most: found by
// meaning alone (or by none of the words the query asks for), holding some of
// those words, holding every one of them (or a rare code of them), holding
// the query as a phrase (or, in its name, the whole query).
enum class LiteralRank : std::uint8_t { meaning_only, some_terms, every_term, phrase };

// The words of a query that a hit holds: bit i for the query's i-th word.
using TermMask = std::uint64_t;

// What a hit holds of the query, and the place that earns it.
struct LiteralMatch {
    TermMask terms = 0;
    bool phrase = false;
    LiteralRank rank = LiteralRank::meaning_only;
    double weight = 0.0;  // the share of the query's word weight (rarer words weigh more) held
};

struct SearchResult {
    std::int64_t file_id = 0;
    std::string file_path;
    std::string filename;
    std::string extension;
    std::string chunk_text;
    std::int64_t chunk_index = 0;
    Relevance relevance = Relevance::medium;
    double score = 0.0;
    std::string modified_at;
    std::int64_t size_bytes = 0;
    MatchType match_type = MatchType::content;
    std::uint64_t matching_chunk_count = 0;
    std::optional<std::string> source_location = std::nullopt;
    std::vector<std::string> matching_locations;

    // For the ranking only, never on the wire.
    LiteralMatch literal;
};

json::OrderedJson to_json(const SearchResult& result);

}  // namespace app_lib::search
