/*
 * Converts search records between their typed form and JSON. Incoming arguments pass from
 * `search_filters_from_invoke`, which finds the `filters` value, to `search_filters_from_json`,
 * which reads it field by field; an error from either step is wrapped as an invalid argument of
 * the command. Outgoing hits go through `to_json`, which writes enums as the words the `to_string`
 * overloads give.
 */
#include "search/records.h"

#include "lib/record_json.h"

namespace app_lib::search {

using record_json::Presence;

// Hybrid leaves the switch and shares the final return, so a value outside the enum also gets a
// word. With no `default`, a compiler can warn when a new mode is not handled.
std::string_view to_string(SearchMode mode) {
    switch (mode) {
        case SearchMode::semantic:
            return "semantic";
        case SearchMode::keyword:
            return "keyword";
        case SearchMode::exact:
            return "exact";
        case SearchMode::hybrid:
            break;
    }
    return "hybrid";
}

SearchMode search_mode_from_text(std::string_view text) {
    // Comparing with `to_string` keeps each word in one place. Hybrid needs no entry, as it is the
    // fallback; "Keyword" with a capital also ends there. A new mode must be added to this list to
    // be recognised.
    for (const SearchMode mode : {SearchMode::semantic, SearchMode::keyword, SearchMode::exact})
        if (text == to_string(mode)) return mode;
    return SearchMode::hybrid;
}

std::string_view to_string(Relevance relevance) {
    switch (relevance) {
        case Relevance::high:
            return "high";
        case Relevance::medium:
            return "medium";
        case Relevance::low:
            break;
    }
    return "low";
}

std::string_view to_string(MatchType match_type) {
    switch (match_type) {
        case MatchType::semantic:
            return "semantic";
        case MatchType::filename:
            return "filename";
        case MatchType::image:
            return "image";
        case MatchType::exact:
            return "exact";
        case MatchType::content:
            break;
    }
    return "content";
}

Result<SearchFilters> search_filters_from_json(const json::Json& value) {
    SearchFilters filters;
    // The count has to agree with the `field` calls below, and their order with the array form, so
    // a new wire field changes both.
    record_json::RecordReader reader(value, "SearchFilters", 22);
    // Read as plain text first, so that an unknown word becomes hybrid instead of an error.
    std::string mode;
    reader.field("mode", mode);
    // `mode` and `scope` are read without `Presence::defaulted`, unlike the fields after them.
    reader.field("scope", filters.scope);
    reader.field("scopes", filters.scopes, Presence::defaulted);
    reader.field("fileTypes", filters.file_types, Presence::defaulted);
    reader.field("excludePatterns", filters.exclude_patterns, Presence::defaulted);
    reader.field("dateFrom", filters.date_from, Presence::defaulted);
    reader.field("dateTo", filters.date_to, Presence::defaulted);
    reader.field("dateField", filters.date_field, Presence::defaulted);
    reader.field("sizeMin", filters.size_min, Presence::defaulted);
    reader.field("sizeMax", filters.size_max, Presence::defaulted);
    reader.field("camera", filters.camera, Presence::defaulted);
    reader.field("hasGps", filters.has_gps, Presence::defaulted);
    reader.field("artist", filters.artist, Presence::defaulted);
    reader.field("album", filters.album, Presence::defaulted);
    reader.field("yearFrom", filters.year_from, Presence::defaulted);
    reader.field("yearTo", filters.year_to, Presence::defaulted);
    reader.field("author", filters.author, Presence::defaulted);
    reader.field("pageCountMin", filters.page_count_min, Presence::defaulted);
    reader.field("pageCountMax", filters.page_count_max, Presence::defaulted);
    reader.field("hasOcr", filters.has_ocr, Presence::defaulted);
    reader.field("noAutoTypeFilter", filters.no_auto_type_filter, Presence::defaulted);
    reader.field("fileIds", filters.file_ids, Presence::defaulted);
    // The `field` calls are not checked one by one; a failure is taken from `finish`, before the
    // filters are used.
    if (auto done = reader.finish(); !done) return std::unexpected(done.error());
    filters.mode = search_mode_from_text(mode);
    return filters;
}

Result<SearchFilters> search_filters_from_invoke(const json::Json& arguments) {
    // Gives each failure the same shape, naming the command and the argument along with the
    // reason.
    auto refuse = [](const Error& reason) {
        return std::unexpected(record_json::invalid_argument("search", "filters", reason));
    };
    // Checked before the lookup, so a wrong type is reported as such and not as a missing field.
    if (!arguments.is_object()) {
        return refuse(record_json::invalid_type(arguments, "a map of command arguments"));
    }
    auto found = arguments.find("filters");
    if (found == arguments.end()) return refuse(record_json::missing_field("filters"));
    auto filters = search_filters_from_json(*found);
    if (!filters) return refuse(filters.error());
    return filters;
}

json::OrderedJson to_json(const SearchResult& result) {
    // An ordered object keeps the keys in the order written here.
    return {
        {"file_id", result.file_id},
        {"file_path", result.file_path},
        {"filename", result.filename},
        {"extension", result.extension},
        {"chunk_text", result.chunk_text},
        {"chunk_index", result.chunk_index},
        {"relevance", to_string(result.relevance)},
        {"score", record_json::f64_number(result.score)},
        {"modified_at", result.modified_at},
        {"size_bytes", result.size_bytes},
        {"match_type", to_string(result.match_type)},
        {"matching_chunk_count", result.matching_chunk_count},
        {"source_location", record_json::optional_value(result.source_location)},
        {"matching_locations", result.matching_locations},
    };
}

}  // namespace app_lib::search
