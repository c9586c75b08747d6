// `find_similar_files`: one query vector averaged from the file's chunk
// vectors, the nearest chunks of other files, each file once with its best
// similarity, then the blended score.
#include "commands/similar_files.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "commands/registry.h"
#include "lib/time.h"
#include "lib/utf8.h"
#include "semantic/vector_store/similarity_search.h"

namespace app_lib::commands {
namespace {

using app::AppHandle;
using app::CommandArgs;
using app::CommandResult;
using semantic::vector_store::VectorStore;

// Splits at both kinds of slash and keeps empty parts: "/a/b" gives "", "a" and "b", and an empty
// path gives one empty part. The parts are views into `path`, which must outlive them.
std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find_first_of("/\\", start);
        // For the last part `end` is npos; the oversized count is clamped by `substr` to the rest
        // of the path.
        parts.push_back(path.substr(start, end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// Up to 0.03 for equal sizes, falling with the difference relative to the larger file: 1000
// against 500 bytes gives 0.015. The scale of at least 1 avoids dividing by zero for two empty
// files.
double size_term(std::int64_t a, std::int64_t b) {
    const std::int64_t larger = std::max(a, b);
    const double scale = larger < 2 ? 1.0 : double(larger);
    return 0.03 * (1.0 - double(std::llabs(a - b)) / scale);
}

// Up to 0.04 for the share of leading components in common, compared case-sensitively.
// "/docs/a/x.pdf" and "/docs/b/y.pdf" share "" and "docs" out of four, which gives 0.02.
double path_term(std::string_view a, std::string_view b) {
    const auto left = path_components(a);
    const auto right = path_components(b);
    const auto mismatch = std::ranges::mismatch(left, right);
    const std::size_t shared = std::size_t(mismatch.in1 - left.begin());
    const std::size_t longest = std::max<std::size_t>({left.size(), right.size(), 1});
    return 0.04 * double(shared) / double(longest);
}

// Up to 0.02, falling linearly to nothing at 365 days; 73 days apart gives 0.016. Part days are
// dropped, and a date that cannot be parsed adds nothing.
double date_term(std::string_view a, std::string_view b) {
    auto left = timefmt::parse_rfc3339(a);
    auto right = timefmt::parse_rfc3339(b);
    if (!left || !right) return 0.0;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*left - *right).count();
    const double days = double(std::llabs(seconds) / 86400);
    return 0.02 * (1.0 - std::min(days / 365.0, 1.0));
}

// The mean of the file's chunk vectors, normalised; nothing when the file has none.
std::optional<std::vector<float>> file_query_vector(const VectorStore& store,
                                                    std::int64_t file_id) {
    std::vector<float> sum(store.dimension(), 0.0f);
    std::size_t count = 0;
    const auto file_ids = store.file_ids();
    for (std::size_t i = 0; i < file_ids.size(); ++i) {
        if (file_ids[i] != file_id) continue;
        // Bounds the sum by both lengths, so an entry whose length differs from the store's
        // dimension never reads or writes out of range.
        const std::size_t length = std::min(store.length(i), sum.size());
        const float* values = store.values() + store.offset(i);
        for (std::size_t d = 0; d < length; ++d) sum[d] += values[d];
        ++count;
    }
    if (count == 0) return std::nullopt;
    float norm = 0.0f;
    for (float& value : sum) {
        value /= float(count);
        norm += value * value;
    }
    norm = std::sqrt(norm);
    // Vectors that cancel each other out leave a mean with almost no length; it is returned
    // undivided to avoid dividing by zero.
    if (norm > semantic::vector_store::kZeroNorm)
        for (float& value : sum) value /= norm;
    return sum;
}

json::OrderedJson similar_file_json(const db::FileRow& file, double score) {
    json::OrderedJson object;
    object["chunk_text"] = "";
    object["extension"] = file.extension;
    object["file_id"] = file.id;
    object["file_path"] = file.path;
    object["filename"] = file.filename;
    object["match_type"] = "similar";
    object["modified_at"] = file.modified_at;
    object["score"] = score;
    object["size_bytes"] = file.size_bytes;
    return object;
}

// An unknown file, or one without chunks or vectors, answers with an empty list; only failed reads
// and a forbidden mode are errors.
CommandResult find_similar_files(const CommandArgs& args, AppHandle& app) {
    app::AppState& state = app.state();
    if (auto allowed = tasks::ensure_mode_allows(state.app_mode->load(), "search"); !allowed)
        return fail(allowed.error());
    const std::int64_t file_id = args.integer("fileId");
    const std::uint64_t top_k = args.unsigned_integer("topK");
    auto chunks = state.db->get_chunks_for_file(file_id);
    if (!chunks) return fail(chunks.error());
    if (chunks->empty()) return json::OrderedJson::array();
    auto source = state.db->get_file_by_id(file_id);
    if (!source) return fail(source.error());
    if (!*source) return json::OrderedJson::array();

    std::unordered_map<std::int64_t, float> best;
    state.pipeline->vector_store->read([&](const VectorStore& store) {
        const auto query = file_query_vector(store, file_id);
        if (!query) return;
        // The hit count saturates, and more hits than entries can never come.
        const std::size_t k = std::min<std::uint64_t>(
            top_k > store.size() / 3 ? store.size() : 3 * top_k, store.size());
        // Three hits are requested per wanted file, since several may be chunks of the same file:
        // topK 5 asks for 15, or for the whole store if it is smaller.
        for (const auto& hit :
             semantic::vector_store::search_similar_vectors(store, *query, k, file_id)) {
            // Starting from 0 means a negative similarity counts as 0, while the file still stays
            // a candidate.
            float& score = best.try_emplace(hit.file_id, 0.0f).first->second;
            score = std::max(score, hit.score);
        }
    });
    if (best.empty()) return json::OrderedJson::array();

    std::vector<std::int64_t> ids;
    ids.reserve(best.size());
    for (const auto& [id, score] : best) ids.push_back(id);
    auto candidates = state.db->get_files_by_ids(ids);
    if (!candidates) return fail(candidates.error());

    std::vector<std::pair<double, const db::FileRow*>> scored;
    for (const db::FileRow& candidate : *candidates) {
        const auto found = best.find(candidate.id);
        // Ids whose rows are gone from the database simply do not come back, and a row without a
        // similarity is passed over.
        if (found == best.end()) continue;
        // The pointers refer into `candidates`, which must stay unchanged until the list is built.
        scored.emplace_back(similar_file_score(**source, candidate, found->second), &candidate);
    }
    // Highest score first, comparing the score alone; equal scores keep the order in which the
    // database returned the rows.
    std::ranges::stable_sort(scored, std::greater<>{},
                             &std::pair<double, const db::FileRow*>::first);
    json::OrderedJson list = json::OrderedJson::array();
    for (const auto& [score, file] : scored) {
        // The cut comes after the blended sort because the other terms can lift a file above one
        // with a higher similarity.
        if (list.size() >= top_k) break;
        list.push_back(similar_file_json(*file, score));
    }
    return list;
}

}  // namespace

// The weights add up to 1: 0.86 similarity, 0.05 extension, 0.03 size, 0.04 path and 0.02 date. A
// similarity of 0.8 gives 0.688; with the same extension, half the size, half the path shared and
// 73 days between them the score is 0.789.
double similar_file_score(const db::FileRow& source, const db::FileRow& candidate,
                          float best_similarity) {
    const double similarity = 0.86 * std::max(0.0, double(best_similarity));
    // Two files without an extension also count as a match.
    const double extension =
        utf8::to_lower(source.extension) == utf8::to_lower(candidate.extension) ? 0.05 : 0.0;
    return similarity + extension + size_term(source.size_bytes, candidate.size_bytes) +
           path_term(source.path, candidate.path) +
           date_term(source.modified_at, candidate.modified_at);
}

void add_similar_files_commands(app::HandlerTable& table) {
    table["find_similar_files"] = find_similar_files;
}

}  // namespace app_lib::commands
