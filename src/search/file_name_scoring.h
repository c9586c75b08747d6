// File-name match scoring for the file-name channel: how well a file's name,
// or failing that its folders, match the query's content terms, on a scale
// where 50 means the name holds the whole query. Stop words and terms of one
// or two characters never make a name match, and a name that matches only
// some of the content terms weighs less in the fusion the fewer it matches.
// A search scores only the files that its terms can match at all, found
// through the snapshot's file-name index by the same rules.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/rows.h"
#include "search/file_name_index.h"
#include "search/records.h"

namespace app_lib::search {

class LiteralQuery;

// The query side, computed once per search.
struct FileNameQuery {
    std::vector<std::string> terms;  // the content terms of split_terms of the query
    std::string lowered;
    std::vector<std::u32string> term_points;
    std::vector<std::uint64_t> term_characters;
    std::vector<TermMask> literal_bits;  // each term's bit among the words a search asks for
    std::string literal_phrase;          // the phrase a search asks for; empty for none
};
// `answered_words`: type words that the search's file types already honour;
// `literal`: the words the search asks files to hold.
FileNameQuery file_name_query(std::string_view query,
                              std::span<const std::string> answered_words = {},
                              const LiteralQuery* literal = nullptr);

// How well the file at `position` of the index matches: its name score (0 to
// 50), the share of the query's content terms that the name or the folders
// match, and what the name holds of the words asked for (a name term equal
// to the word; the phrase as whole words); nothing when neither matches a term.
struct NameMatch {
    double score = 0.0;
    double coverage = 1.0;
    TermMask held = 0;
    bool phrase = false;
};
std::optional<NameMatch> match_file_name(const FileNameQuery& query, const FileNameIndex& index,
                                         std::size_t position);

// The positions, ascending, of every file that match_file_name can answer
// for (and of some that it turns down): the files whose name terms the query
// terms can match, and those whose name or folders hold a query term.
std::vector<std::uint32_t> file_name_candidates(const FileNameQuery& query,
                                                const FileNameIndex& index);

// A file-name hit: its record, whose `score` is the name score (0 to 50) and
// whose literal match is what its name holds, and the share of the query's
// content terms that the name or the folders match.
struct FileNameHit {
    SearchResult record;
    double coverage = 1.0;
};

FileNameHit file_name_hit(const SnapshotFile& file, const NameMatch& match);

// The hits among the files at `positions` (ascending) that pass the filters,
// by fusion weight, best first, stable, at most `depth`: the file-name
// channel over file_name_candidates, or over every position as its plain
// reference.
std::vector<FileNameHit> best_file_name_hits(std::span<const SnapshotFile> files,
                                             const FileNameIndex& index, const FileNameQuery& query,
                                             std::span<const std::uint32_t> positions,
                                             const SearchFilters& filters, std::size_t depth);

// The hit's weight in the fusion: 1 to 5 by its score, times the square of
// its coverage, so that a name sharing one word of a long question stays
// below a file whose text answers the whole question.
double file_name_fusion_weight(const NameMatch& match);
double file_name_fusion_weight(const FileNameHit& hit);

}  // namespace app_lib::search
