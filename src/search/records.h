// Records of a search that cross the core's boundary: the filters the user
// interface sends with every `search` call (read from JSON only) and the hits
// the search answers with (written to JSON only).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/error.h"
#include "lib/json.h"
#include "lib/runtime.h"

namespace app_lib::search {

struct SearchFilters {
    // The 22 wire fields, in declared order (the order of the array form).
    std::string mode;  // "hybrid", "semantic", "keyword" or "exact"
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

// How literally a hit answers the query, for the places the ranking keeps
// for literal answers; ordered from least to most literal.
enum class LiteralRank : std::uint8_t {
    meaning_only,  // found by meaning, or by none of the query's content terms
    plain,         // by its score alone
    whole_query,   // its text holds every content term of the query, or a rare code of it
};

struct SearchResult {
    std::int64_t file_id = 0;
    std::string file_path;
    std::string filename;
    std::string extension;
    std::string chunk_text;
    std::int64_t chunk_index = 0;
    std::string relevance;  // "high", "medium" or "low"
    double score = 0.0;
    std::string modified_at;
    std::int64_t size_bytes = 0;
    std::string match_type;  // "content", "semantic", "filename", "image" or "exact"
    std::uint64_t matching_chunk_count = 0;
    std::optional<std::string> source_location = std::nullopt;
    std::vector<std::string> matching_locations;

    // For the ranking only, never on the wire.
    LiteralRank literal_rank = LiteralRank::plain;
    bool keyword_lead = false;  // the keyword channel's first file
};

json::OrderedJson to_json(const SearchResult& result);
std::string serialize_search_result(const SearchResult& result);
// The `search` command's answer: a JSON array in list order.
std::string serialize_search_results(const std::vector<SearchResult>& results);

}  // namespace app_lib::search
