#include "search/exact_search.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <unordered_map>

#include "lib/utf8.h"
#include "search/hit_records.h"
#include "search/result_filters.h"
#include "search/substring_search.h"
#include "search/text_classes.h"

namespace app_lib::search {
namespace {

using TermId = Bm25Index::TermId;

// Lower-casing "İ" leaves this after an "i": it bounds nothing, since it may
// come from inside a run of the text.
constexpr char32_t kCombiningDotAbove = 0x307;

// Occurrences without overlap, left to right.
std::size_t count_occurrences(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    for (std::size_t at = find_substring(text, needle); at != std::string_view::npos;
         at = find_substring(text, needle, at + needle.size())) {
        ++count;
    }
    return count;
}

// `lowered` is scratch space, reused across files.
double name_score(const SnapshotFile& file, std::string_view query, std::string& lowered) {
    utf8::to_lower(file.filename, lowered);
    if (lowered.find(query) != std::string::npos) {
        if (lowered == query) return 100.0;
        return lowered.starts_with(query) ? 60.0 : 50.0;
    }
    utf8::to_lower(file.path, lowered);
    return lowered.find(query) != std::string::npos ? 30.0 : 0.0;
}

// A byte that is no character (a query cut inside one) bounds nothing either.
bool bounds_at(std::string_view text, std::size_t pos) {
    char32_t cp;
    text::decode(text, pos, cp);
    return cp != kCombiningDotAbove && cp != text::kInvalid;
}

// The terms one run of the query may come from, by how the query bounds it.
std::vector<TermId> terms_of_run(const Bm25Index& index, std::string_view query, std::size_t begin,
                                 std::size_t end) {
    const std::string_view run = query.substr(begin, end - begin);
    // The character before the run starts at the first byte before it that
    // no continuation byte marks.
    std::size_t before = begin > 0 ? begin - 1 : 0;
    while (before > 0 && (static_cast<unsigned char>(query[before]) & 0xC0) == 0x80) --before;
    const bool left = begin > 0 && bounds_at(query, before);
    const bool right = end < query.size() && bounds_at(query, end);
    const auto any = [](std::string_view) { return true; };
    if (left && right) {
        if (const auto id = index.find(run)) return {*id};
        return {};
    }
    if (left) return *index.terms_starting_with(run, SIZE_MAX, any);
    if (right) return *index.terms_ending_with(run, SIZE_MAX, any);
    return index.terms_holding(run);
}

struct FileScore {
    std::size_t slot = 0;  // in the result list
    std::size_t best_position = 0;
    std::size_t best_occurrences = 0;
};

}  // namespace

std::optional<std::vector<std::size_t>> exact_candidates(const Bm25Index& index,
                                                         std::string_view lowered) {
    std::optional<std::vector<TermId>> fewest;
    std::uint64_t fewest_postings = 0;
    text::for_each_word_run(lowered, [&](std::size_t begin, std::size_t end) {
        if (end - begin < 2) return;  // shorter terms are not indexed
        std::vector<TermId> terms = terms_of_run(index, lowered, begin, end);
        std::uint64_t postings = 0;
        for (const TermId id : terms) postings += index.doc_freq(id);
        if (!fewest || postings < fewest_postings) {
            fewest = std::move(terms);
            fewest_postings = postings;
        }
    });
    if (!fewest) return std::nullopt;
    std::vector<std::uint64_t> bitmap((index.doc_count() + 63) / 64, 0);
    for (const TermId id : *fewest) {
        for (Bm25Index::PostingCursor postings(index, id); !postings.done(); postings.next())
            bitmap[postings.doc() / 64] |= std::uint64_t{1} << (postings.doc() % 64);
    }
    std::vector<std::size_t> documents;
    for (std::size_t word = 0; word < bitmap.size(); ++word) {
        for (std::uint64_t bits = bitmap[word]; bits != 0; bits &= bits - 1)
            documents.push_back(word * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
    }
    return documents;
}

std::vector<SearchResult> exact_search(const SearchView& view, const ChunkTexts& texts,
                                       std::string_view query, const SearchFilters& filters,
                                       std::size_t limit) {
    const std::string lowered_query = utf8::to_lower(query);
    const SnapshotRows& rows = *view.rows;
    const Bm25Index& index = *view.index;
    // Files in the order they first scored, so equal scores keep a stable order.
    std::vector<NameCandidate> scored;
    std::unordered_map<std::int64_t, FileScore> by_file;

    std::string lowered_text;
    for (const SnapshotFile& file : rows.files) {
        if (!file_matches_filters(file, filters)) continue;
        const double score = name_score(file, lowered_query, lowered_text);
        if (score <= 0.0) continue;
        by_file.emplace(file.id, FileScore{scored.size()});
        scored.push_back({&file, file.id, score});
    }

    // The chunks that may hold the query, whose files pass the filters.
    std::vector<std::size_t> positions;
    const auto candidates = exact_candidates(index, lowered_query);
    const auto consider = [&](std::size_t position) {
        if (matching_file(rows.files, index.file_id(position), filters))
            positions.push_back(position);
    };
    if (candidates) {
        std::for_each(candidates->begin(), candidates->end(), consider);
    } else {
        for (std::size_t position = 0; position < index.doc_count(); ++position) consider(position);
    }
    std::vector<std::size_t> occurrences(positions.size(), 0);
    texts.scan(positions, [&](std::size_t slot, std::string_view text) {
        thread_local std::string lowered;
        utf8::to_lower(text, lowered);
        occurrences[slot] = count_occurrences(lowered, lowered_query);
    });

    for (std::size_t slot = 0; slot < positions.size(); ++slot) {
        if (occurrences[slot] == 0) continue;
        const std::int64_t file_id = index.file_id(positions[slot]);
        const double weight =
            std::max(std::log2(static_cast<double>(occurrences[slot])), 0.0) * 0.5 + 1.0;
        auto [entry, added] = by_file.try_emplace(file_id, FileScore{scored.size()});
        if (added) scored.push_back({rows.files.find(file_id), file_id, 0.0});
        scored[entry->second.slot].score += weight;
        // The chunk with the most occurrences shows; the earlier one on a tie.
        if (occurrences[slot] > entry->second.best_occurrences) {
            entry->second.best_occurrences = occurrences[slot];
            entry->second.best_position = positions[slot];
        }
    }

    std::stable_sort(
        scored.begin(), scored.end(),
        [](const NameCandidate& a, const NameCandidate& b) { return a.score > b.score; });
    if (scored.size() > limit) scored.resize(limit);
    ChunksById best_chunks;
    for (const NameCandidate& candidate : scored) {
        const FileScore& file = by_file.at(candidate.file_id);
        if (file.best_occurrences == 0) continue;
        if (const ChunkView* chunk = texts.chunk(file.best_position))
            best_chunks.emplace(candidate.file_id, chunk);
    }
    std::vector<SearchResult> results;
    results.reserve(scored.size());
    name_hit_result(scored, best_chunks, query, results);
    return results;
}

}  // namespace app_lib::search
