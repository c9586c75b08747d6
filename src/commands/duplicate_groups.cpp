/*
 * Finds files that nearly match by their embeddings and turns duplicate groups into the JSON
 * answer. The stored vectors are averaged into one vector per file, files of similar size are
 * compared by dot product, and the resulting pairs are merged into connected groups with
 * union-find. Pairs name files by list position, so pairing and grouping must be given the same
 * list in the same order. The report gathers identical and near groups as they are added and works
 * out the total waste only when its JSON is requested, counting a file that sits in several groups
 * once.
 */
#include "commands/duplicate_groups.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <tuple>
#include <unordered_set>
#include <utility>

namespace app_lib::commands {
namespace {

// Sizes below 2 bytes count as 1, so that empty files compare with 1-byte ones.
double comparable_size(std::int64_t size_bytes) {
    // The result is at least 1, so the size ratio in find_near_duplicate_pairs cannot divide by
    // zero.
    return size_bytes < 2 ? 1.0 : static_cast<double>(size_bytes);
}

// The length of `a` drives the loop, so `b` must be at least as long; the caller compares the
// lengths first. For vectors of unit length the result is their cosine similarity.
float dot(std::span<const float> a, std::span<const float> b) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
    return sum;
}

// Union-find over list positions with full path compression.
std::size_t find_group_root(std::vector<std::size_t>& parent, std::size_t position) {
    // The first loop finds the root, the second points each position on the way straight at it:
    // with parent[0] = 1 and parent[1] = 2, asking for 0 leaves both at 2.
    std::size_t root = position;
    while (parent[root] != root) root = parent[root];
    while (parent[position] != root) position = std::exchange(parent[position], root);
    return root;
}

}  // namespace

// Adds up the entries under their file id, then divides by their count and scales to unit length:
// (1, 0) and (0, 1) average to (0.5, 0.5) and end as about (0.707, 0.707). A file with no entry in
// the store is absent from the result.
FileVectors average_file_embeddings(const semantic::vector_store::VectorStore& store) {
    struct Sum {
        std::vector<float> values;
        std::uint32_t count = 0;
    };
    const std::size_t dimension = store.dimension();
    std::unordered_map<std::int64_t, Sum> sums;
    const auto file_ids = store.file_ids();
    for (std::size_t i = 0; i < store.size(); ++i) {
        Sum& sum = sums[file_ids[i]];
        if (sum.values.empty()) sum.values.assign(dimension, 0.0f);
        // A longer entry adds its leading `dimension` values; a shorter one all of its own.
        const std::size_t length = std::min(store.length(i), dimension);
        const float* values = store.values() + store.offset(i);
        for (std::size_t k = 0; k < length; ++k) sum.values[k] += values[k];
        ++sum.count;
    }
    FileVectors averages;
    averages.reserve(sums.size());
    for (auto& [file_id, sum] : sums) {
        const float scale = 1.0f / static_cast<float>(sum.count);
        float squares = 0.0f;
        for (float& value : sum.values) {
            value *= scale;
            squares += value * value;
        }
        const float norm = std::sqrt(squares);
        // An average of almost no length has no usable direction, and dividing by zero would give
        // NaN, so such a vector is kept unscaled.
        if (norm > 1e-10f) {
            for (float& value : sum.values) value /= norm;
        }
        averages.emplace(file_id, std::move(sum.values));
    }
    return averages;
}

std::vector<DuplicatePair> find_near_duplicate_pairs(std::span<const db::FileRow> files,
                                                     const FileVectors& vectors, float threshold) {
    // The caller's threshold can raise the limit but not take it below kNearSimilarityFloor.
    const float floor = std::max(threshold, kNearSimilarityFloor);
    struct Candidate {
        std::size_t position;
        double size;
        // A view into `vectors`, not a copy, so the map must stay unchanged while the candidates
        // are in use.
        std::span<const float> vector;
    };
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto found = vectors.find(files[i].id);
        if (found == vectors.end() || found->second.empty()) continue;
        // The list position is kept because the sort below reorders the candidates.
        candidates.push_back({i, comparable_size(files[i].size_bytes), found->second});
    }
    // By size, so that each file meets only the larger files within the ratio.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.size < b.size; });

    std::vector<DuplicatePair> pairs;
    for (std::size_t a = 0; a < candidates.size(); ++a) {
        const Candidate& smaller = candidates[a];
        for (std::size_t b = a + 1; b < candidates.size(); ++b) {
            const Candidate& larger = candidates[b];
            // Sizes only grow from here on, so the ratio only falls and no later candidate can
            // pass: 100 bytes against 125 gives 0.8, against 200 only 0.5.
            if (smaller.size / larger.size < kMinSizeRatio) break;
            // dot() would read past the end of a shorter second vector.
            if (smaller.vector.size() != larger.vector.size()) continue;
            const float similarity = dot(smaller.vector, larger.vector);
            if (similarity < floor) continue;
            pairs.push_back({std::min(smaller.position, larger.position),
                             std::max(smaller.position, larger.position), similarity});
        }
    }
    // Puts the pairs back into list order, since they were found in order of size.
    std::sort(pairs.begin(), pairs.end(), [](const DuplicatePair& x, const DuplicatePair& y) {
        return std::tie(x.first, x.second) < std::tie(y.first, y.second);
    });
    return pairs;
}

// Grouping is transitive: pairs (0, 1) and (1, 2) put files 0, 1 and 2 into one group even if 0
// and 2 were never paired. Pair positions are used as indexes unchecked, so they must lie within
// `files`.
std::vector<NearDuplicateGroup> group_duplicate_pairs(std::span<const db::FileRow> files,
                                                      std::span<const DuplicatePair> pairs) {
    std::vector<std::size_t> parent(files.size());
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    for (const DuplicatePair& pair : pairs) {
        const std::size_t first = find_group_root(parent, pair.first);
        const std::size_t second = find_group_root(parent, pair.second);
        if (first != second) parent[first] = second;
    }
    struct Gathered {
        std::vector<std::size_t> members;
        float similarity_sum = 0.0f;
        std::uint32_t pair_count = 0;
    };
    std::unordered_map<std::size_t, Gathered> by_root;
    // The hash map has no dependable order; this list makes the groups come out in the order of
    // their first file.
    std::vector<std::size_t> roots_in_order;
    for (std::size_t position = 0; position < files.size(); ++position) {
        const std::size_t root = find_group_root(parent, position);
        Gathered& gathered = by_root[root];
        if (gathered.members.empty()) roots_in_order.push_back(root);
        gathered.members.push_back(position);
    }
    // Runs after all merging, so that each pair is credited to its final root. Either end of the
    // pair would do, as both now share that root.
    for (const DuplicatePair& pair : pairs) {
        Gathered& gathered = by_root[find_group_root(parent, pair.first)];
        gathered.similarity_sum += pair.similarity;
        ++gathered.pair_count;
    }
    std::vector<NearDuplicateGroup> groups;
    for (const std::size_t root : roots_in_order) {
        const Gathered& gathered = by_root[root];
        // A file without any pair is its own root and would form a group of one.
        if (gathered.members.size() < 2) continue;
        NearDuplicateGroup group;
        for (const std::size_t position : gathered.members) group.files.push_back(files[position]);
        // The mean covers the pairs found, not all possible ones: (0, 1) at 0.98 and (1, 2) at
        // 0.94 give 0.96 for the three files.
        group.similarity = gathered.pair_count == 0
                               ? 0.0f
                               : gathered.similarity_sum / static_cast<float>(gathered.pair_count);
        groups.push_back(std::move(group));
    }
    return groups;
}

std::string_view similarity_band(float similarity) {
    if (similarity >= 0.97f) return "very_high";
    if (similarity >= 0.93f) return "high";
    return "medium";
}

// The comparison is exact, so the caller must pass the extension in lower case and without a dot.
bool is_image_duplicate_extension(std::string_view extension) {
    static constexpr std::array<std::string_view, 9> kImages{"jpg",  "jpeg", "png", "gif", "bmp",
                                                             "webp", "tiff", "tif", "heic"};
    return std::ranges::find(kImages, extension) != kImages.end();
}

json::OrderedJson duplicate_file_json(const db::FileRow& file) {
    return {{"id", file.id},
            {"path", file.path},
            {"filename", file.filename},
            {"extension", file.extension},
            {"size_bytes", file.size_bytes},
            {"modified_at", file.modified_at}};
}

namespace {

json::OrderedJson files_json(std::span<const db::FileRow> files) {
    json::OrderedJson list = json::OrderedJson::array();
    for (const db::FileRow& file : files) list.push_back(duplicate_file_json(file));
    return list;
}

}  // namespace

void DuplicateReport::add_identical(std::span<const db::FileRow> files, bool tagged) {
    // Without this, front() would have no element to read and size() - 1 would wrap around.
    if (files.empty()) return;
    // Identical files share one size, so the first speaks for the group; three files of 10 bytes
    // waste 20.
    const std::int64_t size = files.front().size_bytes;
    json::OrderedJson group = {
        {"files", files_json(files)},
        {"count", static_cast<std::uint64_t>(files.size())},
        {"size_bytes", size},
        {"wasted_bytes", size * static_cast<std::int64_t>(files.size() - 1)}};
    // An untagged group lacks both keys, which is the form `find_duplicates` answers with.
    if (tagged) {
        group["match_type"] = "identical";
        group["similarity"] = 1.0;
    }
    add(std::move(group), files);
}

// Sizes may differ here, so the largest file counts as the one kept: 10, 9 and 8 bytes give a size
// of 10 and a waste of 17.
void DuplicateReport::add_near(const NearDuplicateGroup& group) {
    std::int64_t largest = 0;
    std::int64_t sum = 0;
    for (const db::FileRow& file : group.files) {
        largest = std::max(largest, file.size_bytes);
        sum += file.size_bytes;
    }
    add({{"files", files_json(group.files)},
         {"count", static_cast<std::uint64_t>(group.files.size())},
         {"size_bytes", largest},
         {"wasted_bytes", sum - largest},
         {"match_type", "near"},
         {"similarity", static_cast<double>(group.similarity)},
         {"similarity_band", similarity_band(group.similarity)}},
        group.files);
}

void DuplicateReport::add(json::OrderedJson group, std::span<const db::FileRow> files) {
    groups_.push_back(std::move(group));
    // The ids and sizes are kept beside the JSON so that to_json can work out the total without
    // reading them back from it.
    std::vector<Member>& members = members_.emplace_back();
    for (const db::FileRow& file : files) members.push_back({file.id, file.size_bytes});
}

// The total can be less than the sum of the groups' own waste. With A and B identical at 10 bytes
// and a near group of A, B and an 8-byte C, the groups report 10 and 18, but the total is 18.
json::OrderedJson DuplicateReport::to_json() const {
    // Groups that share a file form one set; each set wastes all but its largest file.
    std::unordered_map<std::int64_t, std::size_t> first_group_of;
    std::vector<std::size_t> parent(members_.size());
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    for (std::size_t g = 0; g < members_.size(); ++g) {
        for (const Member& member : members_[g]) {
            // emplace leaves an existing entry alone, so `found` names the first group that held
            // this file, and the current group is joined to it.
            auto [found, added] = first_group_of.emplace(member.id, g);
            if (!added) parent[find_group_root(parent, g)] = find_group_root(parent, found->second);
        }
    }
    struct SetTotals {
        std::int64_t sum = 0;
        std::int64_t largest = 0;
    };
    std::unordered_map<std::size_t, SetTotals> sets;
    std::unordered_set<std::int64_t> counted;
    // A second pass is needed because the roots are final only once all groups have been joined.
    for (std::size_t g = 0; g < members_.size(); ++g) {
        SetTotals& set = sets[find_group_root(parent, g)];
        for (const Member& member : members_[g]) {
            // A file met again in another group of its set must not add its size twice.
            if (!counted.insert(member.id).second) continue;
            set.sum += member.size_bytes;
            set.largest = std::max(set.largest, member.size_bytes);
        }
    }
    std::int64_t wasted = 0;
    for (const auto& [root, set] : sets) wasted += set.sum - set.largest;
    return {{"groups", groups_},
            {"total_groups", static_cast<std::uint64_t>(groups_.size())},
            {"total_wasted_bytes", wasted}};
}

}  // namespace app_lib::commands
