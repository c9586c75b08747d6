/*
 * Builds flat tables over the file names and paths of a snapshot and answers lookups from them.
 * The constructor does all the writing: one pass over the files collects texts, terms and folders,
 * then the terms are renumbered in byte order, and last the reverse lists (length to terms, term
 * to files) are grouped. Lists and texts lie end to end in one buffer each, with a begin table
 * whose extra last entry closes the final item. Lookups only slice these tables, or search a
 * joined text and map the hit's offset back to its item.
 */
#include "search/file_name_index.h"

#include <algorithm>
#include <bit>
#include <numeric>
#include <unordered_map>

#include "lib/utf8.h"
#include "search/keyword_scoring.h"
#include "search/substring_search.h"
#include "search/text_classes.h"

namespace app_lib::search {
namespace {

bool is_ascii_digit(char32_t cp) {
    return cp >= U'0' && cp <= U'9';
}

// One separator for both path styles lets the constructor split folder from leaf at the last "/"
// alone.
std::string lowered_path(std::string_view path) {
    std::string lowered = utf8::to_lower(path);
    std::replace(lowered.begin(), lowered.end(), '\\', '/');
    return lowered;
}

// The item of a (sorted, sentinel-ended) begin table that holds `offset`.
template <typename Offset>
std::size_t item_at(const std::vector<Offset>& begins, std::size_t offset) {
    // The first begin beyond the offset belongs to the next item, hence the step back. With begins
    // {0, 4, 9}, offset 4 gives index 2 and so item 1. The offset must lie below the sentinel.
    return static_cast<std::size_t>(std::upper_bound(begins.begin(), begins.end(), offset) -
                                    begins.begin()) -
           1;
}

// Counting sort of (group, position) pairs into begin and member tables.
void group_positions(std::size_t groups,
                     std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs,
                     std::vector<std::uint32_t>& begins, std::vector<std::uint32_t>& members) {
    // Each count goes one slot above its group, so the running sum turns counts into begins. For
    // two groups and the pairs (1,7), (0,8), (1,9), begins become {0, 1, 3} and members {8, 7, 9}.
    // Members keep the order of the pairs, so pairs fed in ascending position give ascending
    // lists.
    begins.assign(groups + 1, 0);
    for (const auto& [group, position] : pairs) ++begins[group + 1];
    std::partial_sum(begins.begin(), begins.end(), begins.begin());
    members.resize(pairs.size());
    std::vector<std::uint32_t> next(begins.begin(), begins.end() - 1);
    for (const auto& [group, position] : pairs) members[next[group]++] = position;
}

}  // namespace

// Walks the name by character and closes the open term at each boundary:
// "IMG-2024Report.final.pdf" gives img, 2024, report, final. Capitals in a row do not split, so
// "HTMLPage" stays one term. A name whose only dot comes first has no terms.
std::vector<std::string> file_name_terms(std::string_view filename) {
    const std::size_t dot = filename.rfind('.');
    if (dot != std::string_view::npos) filename = filename.substr(0, dot);

    std::vector<std::string> terms;
    std::string current;
    char32_t previous = 0;
    const auto finish = [&] {
        // Lowering waits until the term is closed, because the case boundaries can only be seen in
        // the original letters.
        if (!current.empty()) terms.push_back(utf8::to_lower(current));
        current.clear();
        previous = 0;
    };
    for (std::size_t pos = 0; pos < filename.size();) {
        char32_t cp = 0;
        const std::size_t length = text::decode(filename, pos, cp);
        const bool word = cp != text::kInvalid && text::is_alphanumeric(cp);
        if (!word) {
            finish();
        } else if (previous != 0) {
            const bool previous_digit = is_ascii_digit(previous);
            const bool digit = is_ascii_digit(cp);
            if ((text::is_uppercase(cp) && text::is_lowercase(previous)) ||
                (digit && !previous_digit) || (!digit && previous_digit))
                finish();
        }
        if (word) {
            current.append(filename.substr(pos, length));
            previous = cp;
        }
        pos += length;
    }
    finish();
    return terms;
}

std::vector<std::uint32_t> FilePositions::ascending() const {
    std::vector<std::uint32_t> positions;
    for (std::size_t w = 0; w < words_.size(); ++w) {
        // Clearing the lowest set bit each round yields the positions in ascending order; bit 3 of
        // word 1 is position 67.
        for (std::uint64_t bits = words_[w]; bits != 0; bits &= bits - 1)
            positions.push_back(static_cast<std::uint32_t>(w * 64 + std::countr_zero(bits)));
    }
    return positions;
}

FileNameIndex::FileNameIndex(std::span<const SnapshotFile> files) {
    // Terms and folders get ids in the order they are first met; the terms
    // are renumbered in byte order once all are known.
    std::unordered_map<std::string, std::uint32_t> first_met_terms, folder_ids;
    // Points at the map's own keys, which stay in place when an unordered_map rehashes, so the
    // pointers hold while the map grows.
    std::vector<const std::string*> terms_met;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> file_of_folder;
    name_begins_.reserve(files.size() + 1);
    path_begins_.reserve(files.size() + 1);
    scan_begins_.reserve(files.size() + 1);
    file_term_begins_.reserve(files.size() + 1);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto position = static_cast<std::uint32_t>(i);
        const std::string name = utf8::to_lower(files[i].filename);
        const std::string path = lowered_path(files[i].path);
        name_begins_.push_back(names_.size());
        names_ += name;
        path_begins_.push_back(paths_.size());
        paths_ += path;

        file_term_begins_.push_back(static_cast<std::uint32_t>(file_terms_.size()));
        for (std::string& term : file_name_terms(files[i].filename)) {
            const auto [it, added] = first_met_terms.try_emplace(
                std::move(term), static_cast<std::uint32_t>(terms_met.size()));
            if (added) terms_met.push_back(&it->first);
            // These are still first-met ids; the last loop of the constructor rewrites them in
            // place.
            file_terms_.push_back(it->second);
        }

        const std::size_t slash = path.rfind('/');
        const std::string_view leaf = slash == std::string::npos
                                          ? std::string_view(path)
                                          : std::string_view(path).substr(slash + 1);
        // A searched text without "/" lies wholly in the leaf or wholly in the folder part of a
        // path, so the two can be kept apart. The NUL bytes keep a match from running from one
        // entry into the next.
        scan_begins_.push_back(scan_text_.size());
        scan_text_ += name;
        scan_text_ += '\0';
        if (leaf != name) {
            scan_text_ += leaf;
            scan_text_ += '\0';
        }
        if (slash != std::string::npos) {
            const auto [it, added] = folder_ids.try_emplace(
                path.substr(0, slash + 1), static_cast<std::uint32_t>(folder_begins_.size()));
            if (added) {
                folder_begins_.push_back(folder_text_.size());
                folder_text_ += it->first;
                folder_text_ += '\0';
            }
            file_of_folder.emplace_back(it->second, position);
        }
    }
    // The closing entries must be in place before the grouping below, which takes the folder count
    // from the table's size less one.
    name_begins_.push_back(names_.size());
    path_begins_.push_back(paths_.size());
    scan_begins_.push_back(scan_text_.size());
    file_term_begins_.push_back(static_cast<std::uint32_t>(file_terms_.size()));
    folder_begins_.push_back(folder_text_.size());
    group_positions(folder_begins_.size() - 1, file_of_folder, folder_file_begins_, folder_files_);

    // order maps a new id to the first-met one, and id_of is its inverse. Terms met as b, c, a
    // give order {2, 0, 1} and id_of {1, 2, 0}.
    std::vector<std::uint32_t> order(terms_met.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return *terms_met[a] < *terms_met[b]; });
    std::vector<std::uint32_t> id_of(order.size());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> length_of_term;
    std::u32string points;
    for (std::uint32_t id = 0; id < order.size(); ++id) {
        const std::string& term = *terms_met[order[id]];
        id_of[order[id]] = id;
        term_begins_.push_back(static_cast<std::uint32_t>(term_text_.size()));
        term_text_ += term;
        term_text_ += '\0';
        to_code_points(term, points);
        term_point_begins_.push_back(static_cast<std::uint32_t>(term_point_text_.size()));
        term_point_text_ += points;
        term_characters_.push_back(character_set(term));
        length_of_term.emplace_back(static_cast<std::uint32_t>(points.size()), id);
    }
    term_begins_.push_back(static_cast<std::uint32_t>(term_text_.size()));
    term_point_begins_.push_back(static_cast<std::uint32_t>(term_point_text_.size()));
    std::size_t longest = 0;
    for (const auto& [length, id] : length_of_term)
        longest = std::max<std::size_t>(longest, length);
    // Lengths serve as group numbers, so the longest needs one group more than its value. Without
    // terms there are no groups and the begin table is just {0}.
    group_positions(order.empty() ? 0 : longest + 1, length_of_term, length_begins_,
                    ids_by_length_);

    std::vector<std::pair<std::uint32_t, std::uint32_t>> file_of_term;
    for (std::uint32_t file = 0; file + 1 < file_term_begins_.size(); ++file) {
        const auto first = file_terms_.begin() + file_term_begins_[file];
        const auto last = file_terms_.begin() + file_term_begins_[file + 1];
        for (auto it = first; it != last; ++it) {
            *it = id_of[*it];
            // Entries before this one are already renumbered, so the search compares like with
            // like. A term repeated in one name lists the file once, while file_terms_ keeps the
            // repeats.
            if (std::find(first, it, *it) == it) file_of_term.emplace_back(*it, file);
        }
    }
    group_positions(order.size(), file_of_term, term_file_begins_, term_files_);
}

FileNameView FileNameIndex::file(std::size_t position) const {
    const auto slice = [](std::string_view text, std::span<const std::size_t> begins,
                          std::size_t i) {
        return text.substr(begins[i], begins[i + 1] - begins[i]);
    };
    return {slice(names_, name_begins_, position), slice(paths_, path_begins_, position),
            std::span<const std::uint32_t>(file_terms_)
                .subspan(file_term_begins_[position],
                         file_term_begins_[position + 1] - file_term_begins_[position])};
}

std::string_view FileNameIndex::term(std::uint32_t id) const {
    // The last byte taken off is the NUL that ends each term.
    return std::string_view(term_text_)
        .substr(term_begins_[id], term_begins_[id + 1] - term_begins_[id] - 1);
}

std::u32string_view FileNameIndex::term_points(std::uint32_t id) const {
    return std::u32string_view(term_point_text_)
        .substr(term_point_begins_[id], term_point_begins_[id + 1] - term_point_begins_[id]);
}

std::optional<std::uint32_t> FileNameIndex::find_term(std::string_view wanted) const {
    // A lower-bound search that relies on ids following byte order. It ends at the first term not
    // below the wanted one, which may be past the end or a different term, so both are checked.
    std::uint32_t low = 0, high = static_cast<std::uint32_t>(term_characters_.size());
    while (low < high) {
        const std::uint32_t middle = low + (high - low) / 2;
        if (term(middle) < wanted) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low < term_characters_.size() && term(low) == wanted) return low;
    return std::nullopt;
}

std::vector<std::uint32_t> FileNameIndex::terms_holding(std::string_view text) const {
    std::vector<std::uint32_t> ids;
    for (std::size_t at = find_substring(term_text_, text); at != std::string_view::npos;) {
        const std::size_t id = item_at(term_begins_, at);
        ids.push_back(static_cast<std::uint32_t>(id));
        // Going on from the next term's begin lists a term once even if it holds the text several
        // times, and keeps the ids ascending.
        at = find_substring(term_text_, text, term_begins_[id + 1]);
    }
    return ids;
}

std::span<const std::uint32_t> FileNameIndex::terms_of_length(std::size_t length) const {
    // If the longest term has 6 code points the table has 8 entries: length 6 passes and length 7
    // gets an empty span. An empty vocabulary, with its single entry, ends here too.
    if (length + 1 >= length_begins_.size()) return {};
    return std::span<const std::uint32_t>(ids_by_length_)
        .subspan(length_begins_[length], length_begins_[length + 1] - length_begins_[length]);
}

std::span<const std::uint32_t> FileNameIndex::files_with_term(std::uint32_t id) const {
    return std::span<const std::uint32_t>(term_files_)
        .subspan(term_file_begins_[id], term_file_begins_[id + 1] - term_file_begins_[id]);
}

void FileNameIndex::add_files_holding(std::string_view text, FilePositions& files) const {
    for (std::size_t at = find_substring(scan_text_, text); at != std::string_view::npos;) {
        const std::size_t file = item_at(scan_begins_, at);
        files.insert(static_cast<std::uint32_t>(file));
        // One hit settles the file, so the rest of its entry is skipped.
        at = find_substring(scan_text_, text, scan_begins_[file + 1]);
    }
    for (std::size_t at = find_substring(folder_text_, text); at != std::string_view::npos;) {
        const std::size_t folder = item_at(folder_begins_, at);
        // A single folder hit adds all files directly inside it. Files also found by name are no
        // trouble, since setting a bit twice changes nothing. Deeper folders have entries of their
        // own that repeat the parent's path, so their files are found as well.
        files.insert(std::span<const std::uint32_t>(folder_files_)
                         .subspan(folder_file_begins_[folder],
                                  folder_file_begins_[folder + 1] - folder_file_begins_[folder]));
        at = find_substring(folder_text_, text, folder_begins_[folder + 1]);
    }
}

}  // namespace app_lib::search
