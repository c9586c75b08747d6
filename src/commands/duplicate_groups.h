// The pieces of the duplicate search: one unit vector per file from a vector
// store, near-duplicate pairs among files of one type, their grouping, and the
// JSON of files, groups and the report. Pure functions over copies; the
// duplicate commands take the locks and the task slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/rows.h"
#include "lib/json.h"
#include "semantic/vector_store/vector_store.h"

namespace app_lib::commands {

// File id -> the mean of its entries, scaled to unit length (a mean of norm
// 1e-10 or less stays as it is). Files without entries are absent.
using FileVectors = std::unordered_map<std::int64_t, std::vector<float>>;
FileVectors average_file_embeddings(const semantic::vector_store::VectorStore& store);

// No pair of files is near below this similarity, whatever the caller asks.
inline constexpr float kNearSimilarityFloor = 0.88f;
// Files whose sizes differ more are never compared.
inline constexpr double kMinSizeRatio = 0.75;

struct DuplicatePair {
    std::size_t first = 0;  // positions in the compared list, first < second
    std::size_t second = 0;
    float similarity = 0.0f;

    friend bool operator==(const DuplicatePair&, const DuplicatePair&) = default;
};

// The pairs of files with vectors of one length, sizes within kMinSizeRatio and
// a dot product of at least max(threshold, kNearSimilarityFloor); ordered by
// first, then second.
std::vector<DuplicatePair> find_near_duplicate_pairs(std::span<const db::FileRow> files,
                                                     const FileVectors& vectors, float threshold);

struct NearDuplicateGroup {
    std::vector<db::FileRow> files;  // two or more, in list order
    float similarity = 0.0f;         // the mean of the pairs that joined it
};

// Files joined by pairs, directly or through each other; ordered by their first file.
std::vector<NearDuplicateGroup> group_duplicate_pairs(std::span<const db::FileRow> files,
                                                      std::span<const DuplicatePair> pairs);

// "very_high" from 0.97, "high" from 0.93, else "medium".
std::string_view similarity_band(float similarity);

// Whether a lower-cased extension is compared through the image vectors.
bool is_image_duplicate_extension(std::string_view extension);

json::OrderedJson duplicate_file_json(const db::FileRow& file);

// The answer of both duplicate commands: `groups` in the order added,
// `total_groups` and `total_wasted_bytes`.
class DuplicateReport {
  public:
    // A group of files with the same content: `files`, `count`, `size_bytes`
    // (of the first file) and `wasted_bytes`; with `match_type` "identical" and
    // `similarity` 1.0 when `tagged`. An empty group is left out.
    void add_identical(std::span<const db::FileRow> files, bool tagged);
    void add_near(const NearDuplicateGroup& group);

    // A file in several groups (identical and near) counts once in the total:
    // per set of groups that share files, the sizes of its distinct files less
    // the largest.
    json::OrderedJson to_json() const;

  private:
    struct Member {
        std::int64_t id;
        std::int64_t size_bytes;
    };
    void add(json::OrderedJson group, std::span<const db::FileRow> files);

    json::OrderedJson groups_ = json::OrderedJson::array();
    std::vector<std::vector<Member>> members_;  // per group
};

}  // namespace app_lib::commands
