/*
 * Decides from a file's stored row whether a search may return it, and spots generated or
 * third-party files by their path. `file_matches_filters` joins the tests with "and", leaving at
 * the first that fails, and turns to the metadata JSON last because that has to be parsed for each
 * file. Within one list, such as scopes or file types, a single match is enough. `is_noise_path`
 * is separate and takes no account of the user's filters. Nothing here keeps state between calls.
 */
#include "search/result_filters.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/utf8.h"

namespace app_lib::search {
namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// A folder admits the paths inside it, never a sibling that merely shares its
// name's beginning ("/d/Docs" does not admit "/d/Docs2/x.txt").
bool is_inside_folder(std::string_view path, std::string_view folder) {
    // The comparison is byte for byte, so the case and the kind of slash must agree with the
    // stored path.
    if (!path.starts_with(folder)) return false;
    // The folder's own path counts as inside, and an empty folder admits every path. This test
    // also keeps the index below within the path.
    if (path.size() == folder.size() || folder.empty()) return true;
    // The prefix must end at a separator, either the folder's own last character or the one that
    // follows it in the path.
    return is_separator(folder.back()) || is_separator(path[folder.size()]);
}

bool is_inside_scope(std::string_view path, const SearchFilters& filters) {
    // A non-empty `scopes` list replaces the single `scope`, which is then not looked at.
    if (!filters.scopes.empty()) {
        return std::any_of(filters.scopes.begin(), filters.scopes.end(),
                           [&](const std::string& scope) { return is_inside_folder(path, scope); });
    }
    return !filters.scope || is_inside_folder(path, *filters.scope);
}

// Tests the shape "dddd-dd-dd" only, not whether the day exists. The cast matters because
// `std::isdigit` is undefined for negative `char` values.
bool is_bare_day(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == '-' || std::isdigit(static_cast<unsigned char>(c));
    });
}

bool within_dates(const SnapshotFile& file, const SearchFilters& filters) {
    // Dates are compared as text, which follows time only while both sides are written year first
    // in the same format. An unset `date_field` means the modification time.
    const std::string_view value =
        filters.date_field == "indexed" ? file.indexed_at : file.modified_at;
    if (filters.date_from && value < std::string_view(*filters.date_from)) return false;
    if (filters.date_to) {
        // A bare day as the upper bound takes in the whole of that day.
        const std::string_view bound = *filters.date_to;
        // With the bound "2024-05-01", the value "2024-05-01T09:30" is cut to "2024-05-01" and
        // passes; uncut, the longer text would sort after the bound and be rejected. A lower bound
        // needs no such cut, since the longer text already sorts after it.
        const std::string_view compared = is_bare_day(bound) ? value.substr(0, 10) : value;
        if (compared > bound) return false;
    }
    return true;
}

// A key stored as null counts as absent.
bool has_value(const nlohmann::json& metadata, const char* key) {
    const auto it = metadata.find(key);
    return it != metadata.end() && !it->is_null();
}

std::string lowered_text(const nlohmann::json& metadata, const char* key) {
    const auto it = metadata.find(key);
    if (it == metadata.end() || !it->is_string()) return {};
    return utf8::to_lower(it->get_ref<const std::string&>());
}

// An absent or non-integer value reads as 0, which fails any positive lower bound.
std::int64_t whole_number(const nlohmann::json& metadata, const char* key) {
    const auto it = metadata.find(key);
    if (it == metadata.end()) return 0;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return 0;
}

// "yes" needs the mark, "no" needs its absence, anything else passes.
bool matches_presence(const std::optional<std::string>& wanted, bool present) {
    if (wanted == "yes") return present;
    if (wanted == "no") return !present;
    return true;
}

bool contains_lowered(const nlohmann::json& metadata, const char* key,
                      const std::optional<std::string>& wanted) {
    if (!wanted) return true;
    // Matches any part of the text regardless of case: "canon" finds "Canon EOS". An absent key
    // gives an empty text, which holds no non-empty word.
    return lowered_text(metadata, key).find(utf8::to_lower(*wanted)) != std::string::npos;
}

bool within_bounds(std::int64_t value, const std::optional<std::int64_t>& low,
                   const std::optional<std::int64_t>& high) {
    // Both bounds are inclusive, and an unset one sets no limit. The optional is tested before it
    // is read.
    return !(low && value < *low) && !(high && value > *high);
}

// Must name every filter that `matches_metadata` tests; one left out here would be ignored when
// set alone.
bool has_metadata_filter(const SearchFilters& f) {
    return f.camera || f.has_gps || f.artist || f.album || f.year_from || f.year_to || f.author ||
           f.page_count_min || f.page_count_max || f.has_ocr;
}

// OCR shows either as stored word boxes (PDF pages) or as the mark that image
// OCR leaves.
bool has_ocr_text(const nlohmann::json& metadata) {
    if (has_value(metadata, "ocr_words")) return true;
    const auto it = metadata.find("has_ocr");
    // Any stored value except null and false counts as the mark.
    return it != metadata.end() && !it->is_null() && *it != false;
}

bool matches_metadata(const SnapshotFile& file, const SearchFilters& f) {
    nlohmann::json metadata;
    if (file.metadata_json) {
        // The last argument turns exceptions off, so malformed text gives a discarded value
        // instead of a throw.
        metadata = nlohmann::json::parse(*file.metadata_json, nullptr, false);
        if (metadata.is_discarded()) metadata = nullptr;
    }
    // Absent, malformed and non-object metadata all become an empty object. Such a file passes
    // `has_gps` "no" and fails "yes".
    if (!metadata.is_object()) metadata = nlohmann::json::object();
    return contains_lowered(metadata, "camera", f.camera) &&
           matches_presence(f.has_gps, has_value(metadata, "gps")) &&
           contains_lowered(metadata, "artist", f.artist) &&
           contains_lowered(metadata, "album", f.album) &&
           within_bounds(whole_number(metadata, "year"), f.year_from, f.year_to) &&
           contains_lowered(metadata, "author", f.author) &&
           within_bounds(whole_number(metadata, "page_count"), f.page_count_min,
                         f.page_count_max) &&
           matches_presence(f.has_ocr, has_ocr_text(metadata));
}

// Entries must be lower case, as they are compared with lowered names.
constexpr std::array<std::string_view, 10> kNoiseSuffixes = {
    ".min.js",    ".min.css",  ".min.map", ".min.js.map", ".min.css.map",
    ".bundle.js", ".chunk.js", ".js.map",  ".css.map",    ".d.ts"};

// Lower case with forward slashes, to match the path as `is_noise_path` rewrites it. The slashes
// at both ends limit a match to whole folder names: "/build/" is not found in "/src/rebuild/a.js".
constexpr std::array<std::string_view, 15> kNoiseFolders = {"/node_modules/",
                                                            "/vendor/",
                                                            "/dist/",
                                                            "/build/",
                                                            "/.next/",
                                                            "/.nuxt/",
                                                            "/target/debug/",
                                                            "/target/release/",
                                                            "/__pycache__/",
                                                            "/.git/",
                                                            "/wp-includes/js/dist/",
                                                            "/wp-includes/blocks/",
                                                            "/wp-admin/js/",
                                                            "/wp-content/plugins/",
                                                            "/wp-content/themes/"};

}  // namespace

bool file_matches_filters(const SnapshotFile& file, const SearchFilters& filters) {
    if (!filters.file_ids.empty() && std::find(filters.file_ids.begin(), filters.file_ids.end(),
                                               file.id) == filters.file_ids.end()) {
        return false;
    }
    if (!filters.file_types.empty()) {
        // Only the file's side is lowered, so the filter's extensions must already be lower case.
        const std::string extension = utf8::to_lower(file.extension);
        if (std::find(filters.file_types.begin(), filters.file_types.end(), extension) ==
            filters.file_types.end()) {
            return false;
        }
    }
    if (!is_inside_scope(file.path, filters)) return false;
    for (const std::string& pattern : filters.exclude_patterns) {
        // An empty pattern is found in every text and would exclude every file.
        if (pattern.empty()) continue;
        // Patterns are plain, case-sensitive substrings, not wildcards.
        if (file.path.find(pattern) != std::string::npos ||
            file.filename.find(pattern) != std::string::npos) {
            return false;
        }
    }
    if (!within_dates(file, filters)) return false;
    if (!within_bounds(file.size_bytes, filters.size_min, filters.size_max)) return false;
    // Without a metadata filter the JSON is never parsed.
    return !has_metadata_filter(filters) || matches_metadata(file, filters);
}

bool is_noise_path(std::string_view path, std::string_view filename) {
    const std::string name = utf8::to_lower(filename);
    // The name is tested first, which spares lowering and rewriting the whole path when a suffix
    // settles it.
    for (std::string_view suffix : kNoiseSuffixes) {
        if (std::string_view(name).ends_with(suffix)) return true;
    }
    std::string lowered = utf8::to_lower(path);
    // Lets one list of folders serve Windows paths too: "C:\App\Dist\x.js" becomes
    // "c:/app/dist/x.js" and matches "/dist/".
    std::replace(lowered.begin(), lowered.end(), '\\', '/');
    return std::any_of(kNoiseFolders.begin(), kNoiseFolders.end(), [&](std::string_view folder) {
        return lowered.find(folder) != std::string::npos;
    });
}

}  // namespace app_lib::search
