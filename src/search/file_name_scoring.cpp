/*
 * Scores files by how their names, or failing that their folders, match a query's terms, and turns
 * the best into hits. A FileNameQuery is built once and read by the later steps:
 * file_name_candidates narrows the index to positions, and best_file_name_hits filters those,
 * scores them through match_file_name and keeps the heaviest. The rules of
 * add_files_of_matching_terms mirror those of pair_strength, so a rule loosened in one must be
 * loosened in the other, or files that would score are not looked at.
 */
#include "search/file_name_scoring.h"

#include <algorithm>

#include "lib/utf8.h"
#include "search/keyword_scoring.h"
#include "search/literal_answers.h"
#include "search/query_terms.h"
#include "search/result_filters.h"
#include "search/text_classes.h"

namespace app_lib::search {
namespace {

std::string replace_backslashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// The edit window of a near miss, by the query term's length in bytes.
std::size_t near_miss_edits(const std::string& term) {
    // A term of 8 bytes gets one edit, one of 9 gets two. Bytes are not letters: five Cyrillic
    // letters take 10 bytes in UTF-8 and so get two.
    return term.size() > 8 ? 2 : 1;
}

// How strongly one query term matches one name term (0 when not at all).
// file_name_candidates finds, for each rule, the name terms it can hold for.
double pair_strength(const FileNameQuery& query, std::size_t t, const FileNameIndex& index,
                     std::uint32_t name_term_id) {
    const std::string& term = query.terms[t];
    const std::string_view name_term = index.term(name_term_id);
    // The first rule that holds decides, so the order matters: for the query term "reports", the
    // name term "report" is one edit away but leaves with 0.5 as a prefix before the near-miss
    // rule is reached.
    if (name_term == term) return 1.0;
    if (term.size() > 3 && name_term.find(term) != std::string_view::npos) return 0.8;
    // Integer division: 6 bytes of 10 give 60 and pass, 4 of 7 give 57 and fail. The candidate
    // search repeats this very expression to stay in step.
    if (name_term.size() > 3 && term.starts_with(name_term) &&
        name_term.size() * 100 / term.size() > 59)
        return 0.5;
    if (term.size() >= 5) {
        const std::size_t max_edits = near_miss_edits(term);
        if (character_sets_close(query.term_characters[t], index.term_characters(name_term_id),
                                 max_edits) &&
            within_edit_distance(query.term_points[t], index.term_points(name_term_id), max_edits))
            return 0.6;
    }
    return 0.0;
}

// How strongly one query term matches the name.
double term_strength(const FileNameQuery& query, std::size_t t, const FileNameIndex& index,
                     const FileNameView& name) {
    double strength = 0.0;
    for (const std::uint32_t id : name.terms)
        strength = std::max(strength, pair_strength(query, t, index, id));
    const std::string& term = query.terms[t];
    // Searching the whole lowered name also finds a term that runs across the border of two name
    // terms. It lifts a weaker 0.5 or 0.6 to 0.8 and leaves a 1.0 alone.
    if (strength < 0.8 && term.size() > 3 && name.lowered_name.find(term) != std::string_view::npos)
        strength = 0.8;
    return strength;
}

// A term of at most 3 bytes counts only as a whole word of the component.
bool component_holds(std::string_view component, const std::string& term) {
    // find() reports an empty string at position 0, so an empty term must be turned away first.
    if (term.empty()) return false;
    for (std::size_t at = component.find(term); at != std::string_view::npos;
         at = component.find(term, at + 1)) {
        if (term.size() > 3) return true;
        const std::size_t end = at + term.size();
        // "art" in "smart-art" fails at position 2, after the "m", and holds at position 6,
        // between the hyphen and the end. That is why the loop goes on after a failed spot.
        const bool before = at > 0 && text::is_ascii_alphanumeric(component[at - 1]);
        const bool after = end < component.size() && text::is_ascii_alphanumeric(component[end]);
        if (!before && !after) return true;
    }
    return false;
}

// Whether some "/"-separated component of the path holds the term.
bool some_component_holds(std::string_view path, const std::string& term) {
    for (std::size_t begin = 0;;) {
        // The min turns npos into the path's length, so the last component needs no closing slash
        // and the loop ends there.
        const std::size_t end = std::min(path.find('/', begin), path.size());
        if (component_holds(path.substr(begin, end - begin), term)) return true;
        if (end == path.size()) return false;
        begin = end + 1;
    }
}

// The share of the terms that some folder (or the name itself) holds.
double folder_coverage(std::span<const std::string> terms, std::string_view path) {
    const auto found = std::count_if(terms.begin(), terms.end(), [&](const std::string& term) {
        return some_component_holds(path, term);
    });
    // The terms must not be empty, or this divides by zero; match_file_name returns early for that
    // case.
    return static_cast<double>(found) / static_cast<double>(terms.size());
}

// Adds the files of every name term that pair_strength can rate above 0 for
// query term t, rule by rule.
void add_files_of_matching_terms(const FileNameQuery& query, std::size_t t,
                                 const FileNameIndex& index, FilePositions& files) {
    const std::string& term = query.terms[t];
    const auto add_term = [&](std::optional<std::uint32_t> id) {
        if (id) files.insert(index.files_with_term(*id));
    };
    add_term(index.find_term(term));
    if (term.size() > 3) {
        for (const std::uint32_t id : index.terms_holding(term)) add_term(id);
    }
    // Name terms of 4 bytes or more that begin the term and make up more than 59 % of it.
    for (std::size_t length = 4; length < term.size(); ++length) {
        // For "documents" (9 bytes), lengths 4 and 5 give 44 and 55, so the lookups are "docume",
        // "documen" and "document".
        if (length * 100 / term.size() > 59) add_term(index.find_term(term.substr(0, length)));
    }
    if (term.size() >= 5) {
        // An edit distance within the window needs a length within it.
        const std::size_t max_edits = near_miss_edits(term);
        // Lengths from here on count code points, as the edit distance does, not the bytes tested
        // above.
        const std::size_t points = query.term_points[t].size();
        // The sizes are unsigned, so the subtraction is guarded against wrapping round. A term of
        // nine ASCII letters with two edits looks at lengths 7 to 11.
        for (std::size_t length = points > max_edits ? points - max_edits : 0;
             length <= points + max_edits; ++length) {
            for (const std::uint32_t id : index.terms_of_length(length)) {
                if (character_sets_close(query.term_characters[t], index.term_characters(id),
                                         max_edits) &&
                    within_edit_distance(query.term_points[t], index.term_points(id), max_edits))
                    add_term(id);
            }
        }
    }
}

}  // namespace

FileNameQuery file_name_query(std::string_view query, std::span<const std::string> answered_words,
                              const LiteralQuery* literal) {
    // The lowered query keeps its stop words and answered words; only the term list loses them
    // below.
    FileNameQuery out{split_terms(query), utf8::to_lower(query), {}, {}, {}, {}};
    if (literal) out.literal_phrase = literal->phrase();
    std::erase_if(out.terms, [&](const std::string& term) {
        return !is_content_term(term) ||
               std::ranges::find(answered_words, term) != answered_words.end();
    });
    // Filled only after the erasing, so that index t means the same term in all four lists.
    for (const std::string& term : out.terms) {
        out.term_points.push_back(code_points(term));
        out.term_characters.push_back(character_set(term));
        out.literal_bits.push_back(literal ? literal->bit(term) : 0);
    }
    return out;
}

std::optional<NameMatch> match_file_name(const FileNameQuery& query, const FileNameIndex& index,
                                         std::size_t position) {
    const std::vector<std::string>& terms = query.terms;
    // A query left with no content terms matches nothing, even a name that holds it in full. The
    // divisions by n below rely on this.
    if (terms.empty()) return std::nullopt;
    const FileNameView name = index.file(position);

    std::size_t matched = 0;
    std::size_t strong = 0;
    double total = 0.0;
    double strong_sum = 0.0;
    TermMask held = 0;
    for (std::size_t t = 0; t < terms.size(); ++t) {
        const double strength = term_strength(query, t, index, name);
        total += strength;
        if (strength > 0.0) ++matched;
        if (strength >= 0.8) {
            ++strong;
            strong_sum += strength;
        }
        // An exact comparison works because pair_strength returns the constant 1.0 and max passes
        // it on unchanged. A word merely contained in a name term (0.8) is not counted as held.
        if (strength == 1.0) held |= query.literal_bits[t];
    }
    const double n = static_cast<double>(terms.size());
    if (matched > 0) {
        const bool phrase = !query.literal_phrase.empty() &&
                            contains_whole_phrase(name.lowered_name, query.literal_phrase);
        // Tried only once some term has matched: the query "cat" does not reach 50 through
        // "concatenate", since a 3-byte term has to equal a name term.
        if (name.lowered_name.find(query.lowered) != std::string_view::npos)
            return NameMatch{50.0, 1.0, held, phrase};
        const double coverage = static_cast<double>(matched) / n;
        if (strong > 0)
            return NameMatch{
                // One equal and one contained term give 2 * 25 * 0.9 = 45. Two equal terms would
                // give 50, and the cap of 49 keeps them below a name that holds the whole query.
                std::min(static_cast<double>(strong) * 25.0 * (strong_sum / strong), 49.0),
                coverage, held, phrase};
        // Only weak matches: one of three terms at 0.6 gives 0.2 * 15 / 3 = 1.
        return NameMatch{(total / n) * 15.0 * coverage, coverage, held, phrase};
    }
    // Reached only when no term matched the name. The score is at most 2, and nothing is marked as
    // held.
    const double coverage = folder_coverage(terms, name.lowered_path);
    if (coverage <= 0.0) return std::nullopt;
    return NameMatch{coverage * 2.0, coverage};
}

std::vector<std::uint32_t> file_name_candidates(const FileNameQuery& query,
                                                const FileNameIndex& index) {
    FilePositions files(index.file_count());
    // The candidates are a union over the terms, since match_file_name accepts a file for a single
    // matching term.
    for (std::size_t t = 0; t < query.terms.size(); ++t) {
        // The name holding the term, and the folder fallback.
        index.add_files_holding(query.terms[t], files);
        add_files_of_matching_terms(query, t, index, files);
    }
    return files.ascending();
}

FileNameHit file_name_hit(const SnapshotFile& file, const NameMatch& match) {
    SearchResult hit;
    hit.file_id = file.id;
    hit.file_path = file.path;
    hit.filename = file.filename;
    hit.extension = file.extension;
    hit.modified_at = file.modified_at;
    hit.size_bytes = file.size_bytes;
    hit.chunk_text = "File: " + replace_backslashes(std::string(file.path));
    // Provisional: fuse_channels labels the hits anew against the top score of the merged list.
    hit.relevance = Relevance::medium;
    hit.match_type = MatchType::filename;
    hit.score = match.score;
    hit.matching_chunk_count = 1;
    hit.literal.terms = match.held;
    hit.literal.phrase = match.phrase;
    return {std::move(hit), match.coverage};
}

std::vector<FileNameHit> best_file_name_hits(std::span<const SnapshotFile> files,
                                             const FileNameIndex& index, const FileNameQuery& query,
                                             std::span<const std::uint32_t> positions,
                                             const SearchFilters& filters, std::size_t depth) {
    struct Scored {
        std::uint32_t position;
        NameMatch match;
        double weight;
    };
    std::vector<Scored> scored;
    // A position indexes both `files` and the index, so the two must list the same files in the
    // same order.
    for (const std::uint32_t position : positions) {
        if (!file_matches_filters(files[position], filters)) continue;
        if (const auto match = match_file_name(query, index, position))
            scored.push_back({position, *match, file_name_fusion_weight(*match)});
    }
    // Only the kept hits get their records.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const Scored& a, const Scored& b) { return a.weight > b.weight; });
    // Cutting is right only after the sort; equal weights keep the order of `positions`.
    if (scored.size() > depth) scored.resize(depth);
    std::vector<FileNameHit> hits;
    hits.reserve(scored.size());
    for (const Scored& s : scored) hits.push_back(file_name_hit(files[s.position], s.match));
    return hits;
}

double file_name_fusion_weight(const NameMatch& match) {
    // Coverage can outweigh score: 45 points at coverage 0.5 weigh 4.6 * 0.25 = 1.15, while 9
    // points at full coverage weigh 1.72.
    const double weight = std::min(match.score / 50.0, 1.0) * 4.0 + 1.0;
    return weight * match.coverage * match.coverage;
}

double file_name_fusion_weight(const FileNameHit& hit) {
    // Reads the score back from the record, so a change to the record's score also changes the
    // hit's weight.
    return file_name_fusion_weight(NameMatch{hit.record.score, hit.coverage});
}

}  // namespace app_lib::search
