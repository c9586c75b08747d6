#include "search/exact_search.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "lib/utf8.h"
#include "search/hit_records.h"
#include "search/result_filters.h"

namespace app_lib::search {
namespace {

// Occurrences without overlap, left to right.
std::size_t count_occurrences(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos;
         at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

// `lowered` is scratch space, reused across files.
double name_score(const db::FileRow& file, std::string_view query, std::string& lowered) {
    utf8::to_lower(file.filename, lowered);
    if (lowered.find(query) != std::string::npos) {
        if (lowered == query) return 100.0;
        return lowered.starts_with(query) ? 60.0 : 50.0;
    }
    utf8::to_lower(file.path, lowered);
    return lowered.find(query) != std::string::npos ? 30.0 : 0.0;
}

struct BestChunk {
    const db::ChunkRow* chunk = nullptr;
    std::size_t occurrences = 0;
};

}  // namespace

std::vector<SearchResult> exact_search(const SnapshotRows& rows, std::string_view query,
                                       const SearchFilters& filters, std::size_t limit) {
    const std::string lowered_query = utf8::to_lower(query);
    // Files in the order they first scored, so equal scores keep a stable order.
    std::vector<NameCandidate> scored;
    std::unordered_map<std::int64_t, std::size_t> slot_of;
    ChunksById best_chunks;
    std::unordered_map<std::int64_t, std::size_t> best_occurrences;

    std::string lowered_text;
    for (const db::FileRow& file : *rows.files) {
        if (!file_matches_filters(file, filters)) continue;
        const double score = name_score(file, lowered_query, lowered_text);
        if (score <= 0.0) continue;
        slot_of.emplace(file.id, scored.size());
        scored.push_back({&file, file.id, score});
    }

    for (const db::ChunkRow& chunk : *rows.chunks) {
        utf8::to_lower(chunk.text, lowered_text);
        const std::size_t occurrences = count_occurrences(lowered_text, lowered_query);
        if (occurrences == 0) continue;
        const auto file = rows.files_by_id.find(chunk.file_id);
        if (file == rows.files_by_id.end() || !file_matches_filters(*file->second, filters))
            continue;
        const double weight =
            std::max(std::log2(static_cast<double>(occurrences)), 0.0) * 0.5 + 1.0;
        auto [slot, added] = slot_of.emplace(chunk.file_id, scored.size());
        if (added) scored.push_back({file->second, chunk.file_id, 0.0});
        scored[slot->second].score += weight;
        // The chunk with the most occurrences shows; the earlier one on a tie.
        auto [best, first] = best_occurrences.emplace(chunk.file_id, occurrences);
        if (first || occurrences > best->second) {
            best->second = occurrences;
            best_chunks[chunk.file_id] = &chunk;
        }
    }

    std::stable_sort(
        scored.begin(), scored.end(),
        [](const NameCandidate& a, const NameCandidate& b) { return a.score > b.score; });
    if (scored.size() > limit) scored.resize(limit);
    std::vector<SearchResult> results;
    results.reserve(scored.size());
    name_hit_result(scored, best_chunks, query, results);
    return results;
}

}  // namespace app_lib::search
