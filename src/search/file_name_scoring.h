// File-name match scoring for the file-name channel: how well a file's name,
// or failing that its folders, match the query's content terms, on a scale
// where 50 means the name holds the whole query. Stop words and terms of one
// or two characters never make a name match, and a name that matches only
// some of the content terms weighs less in the fusion the fewer it matches.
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
    std::vector<std::string> terms;  // the content terms of split_terms of the query
    std::string lowered;
    std::vector<std::u32string> term_points;
    std::vector<std::uint64_t> term_characters;
};
// `answered_words`: type words that the search's file types already honour.
FileNameQuery file_name_query(std::string_view query,
                              std::span<const std::string> answered_words = {});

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

// A file-name hit: its record, whose `score` is the name score (0 to 50), and
// the share of the query's content terms that the name or the folders match.
struct FileNameHit {
    SearchResult record;
    double coverage = 1.0;
};

std::optional<FileNameHit> score_file_name(const FileNameQuery& query, const db::FileRow& file,
                                           const FileNameKey& key);

// The hit's weight in the fusion: 1 to 5 by its score, times the square of
// its coverage, so that a name sharing one word of a long question stays
// below a file whose text answers the whole question.
double file_name_fusion_weight(const FileNameHit& hit);

}  // namespace app_lib::search
