// File-name match scoring for the file-name channel: how well a file's name,
// or failing that its folders, match the query's terms, on a scale where 50
// means the name holds the whole query.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/rows.h"
#include "search/records.h"

namespace app_lib::search {

// The lower-case terms of a file name without its extension, split at
// non-alphanumerics, lower-to-upper case changes and letter/digit changes.
std::vector<std::string> file_name_terms(std::string_view filename);

// The query side, computed once per search.
struct FileNameQuery {
    std::vector<std::string> terms;  // split_terms of the query
    std::string lowered;
    std::vector<std::u32string> term_points;
    std::vector<std::uint64_t> term_characters;
};
FileNameQuery file_name_query(std::string_view query);

// The file side, computed once per installed snapshot.
struct FileNameKey {
    std::string lowered_name;
    std::vector<std::string> terms;
    std::vector<std::u32string> term_points;
    std::vector<std::uint64_t> term_characters;
    std::string lowered_path;  // backslashes turned into "/"
    // Where each "/"-separated component of the path ends (the next begins one further).
    std::vector<std::uint32_t> component_ends;
};
FileNameKey file_name_key(const db::FileRow& file);

std::optional<SearchResult> score_file_name(const FileNameQuery& query, const db::FileRow& file,
                                            const FileNameKey& key);

}  // namespace app_lib::search
