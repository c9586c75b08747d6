// Similar files: the blended score's terms, and the command over a real store.
#include "commands/similar_files.h"

#include <gtest/gtest.h>

#include "support/command_harness.h"

namespace app_lib::test {
namespace {

// Sets the four fields that the cases vary and leaves the others at their defaults.
db::FileRow row(std::string path, std::string extension, std::int64_t size, std::string modified) {
    db::FileRow file;
    file.path = std::move(path);
    file.extension = std::move(extension);
    file.size_bytes = size;
    file.modified_at = std::move(modified);
    return file;
}

// The expected sums show the weights: 0.86 for similarity, 0.05 for the same extension in either
// case, 0.03 for size as smaller over larger, 0.04 for shared leading path parts and 0.02 for
// closeness in time over a year. Dates that cannot be read, such as "x", add nothing.
TEST(SimilarFileScore, EachBonusTerm) {
    const std::string day = "2024-01-01T00:00:00+00:00";
    // In the cases below, similarity -0.4 counts as 0, and sizes 50 and 100 give half of 0.03. The
    // two Docs paths share 2 of 3 parts whichever slash they use. From January 1 to July 1, 2024
    // is 182 whole days, the extra 12 hours being dropped; a gap of 517 days gives 0 and not a
    // negative term.
    struct Case {
        db::FileRow source;
        db::FileRow candidate;
        float similarity;
        double score;
    };
    // Sizes 0 and 0 give the whole size term; different roots no path term.
    const Case cases[] = {
        {row("a", "PDF", 0, "x"), row("b", "pdf", 0, "y"), 0.5f, 0.43 + 0.05 + 0.03},
        {row("a", "txt", 100, "x"), row("b", "md", 50, "y"), -0.4f, 0.03 * 0.5},
        {row("C:\\Docs\\a.txt", "", 1, "x"), row("C:/Docs/b.txt", "x", 1, "y"), 0.0f,
         0.03 + 0.04 * 2 / 3},
        {row("a", "", 1, day), row("b", "x", 1, "2024-07-01T12:00:00+00:00"), 0.0f,
         0.03 + 0.02 * (1 - 182.0 / 365)},
        {row("a", "", 1, day), row("b", "x", 1, "2025-06-01T00:00:00+00:00"), 0.0f, 0.03},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(commands::similar_file_score(c.source, c.candidate, c.similarity), c.score,
                    1e-9)
            << c.source.path << " / " << c.candidate.path;
    }
}

class SimilarFiles : public ::testing::Test {
  protected:
    // A file with one chunk per vector, its vectors in the text store.
    std::int64_t add(const std::string& path, const std::vector<std::vector<float>>& vectors) {
        // The rows are stored first, because the database hands out the chunk and file ids that
        // the vectors need.
        std::vector<db::ChunkRow> chunks;
        for (std::size_t i = 0; i < vectors.size(); ++i) chunks.push_back(make_chunk(i, path));
        auto stored = harness.state().db->store_file_with_chunks(make_file(path), chunks).value();
        harness.state().pipeline->vector_store->write(
            [&](semantic::vector_store::VectorStore& store) {
                // Relies on chunk_ids having the order of the chunks passed in, so that vector i
                // belongs to chunk i.
                for (std::size_t i = 0; i < vectors.size(); ++i)
                    store.add({stored.chunk_ids[i], stored.file_id, vectors[i]});
            });
        return stored.file_id;
    }
    // Returns the ids in the order of the answer. A refused command also gives an empty list, but
    // fails the expectation first, so tests that expect emptiness cannot pass on an error.
    std::vector<std::int64_t> similar(std::int64_t file_id, std::uint64_t top_k) {
        auto answer = harness.call("find_similar_files", {{"fileId", file_id}, {"topK", top_k}});
        EXPECT_TRUE(answer) << answer.error().message();
        std::vector<std::int64_t> ids;
        if (!answer) return ids;
        for (const auto& file : *answer) {
            EXPECT_EQ(file["match_type"], "similar");
            EXPECT_EQ(file["chunk_text"], "");
            ids.push_back(file["file_id"]);
        }
        return ids;
    }

    // A vector along one of the four axes, so i must be below 4. Different axes are at right
    // angles and have similarity 0; a negative weight turns the direction round.
    static std::vector<float> axis(std::size_t i, float weight = 1.0f) {
        std::vector<float> v(4, 0.0f);
        v[i] = weight;
        return v;
    }

    // The dimension must equal the length of the vectors made by axis().
    CommandHarness harness{4};
};

TEST_F(SimilarFiles, NeighboursOnceEachBestFirstWithoutTheSource) {
    // The two chunks average to (0.5, 0.5, 0, 0). The twin points the same way, for a cosine of 1;
    // near reaches about 0.71 and is listed once despite its three chunks; far has 0 and is still
    // listed.
    const auto source = add("/d/source.txt", {axis(0), axis(1)});
    const auto twin = add("/d/twin.txt", {{1.0f, 1.0f, 0.0f, 0.0f}});
    const auto near = add("/d/near.txt", {axis(0), axis(0), axis(0)});
    const auto far = add("/d/far.txt", {axis(2)});
    EXPECT_EQ(similar(source, 10), (std::vector<std::int64_t>{twin, near, far}));
    EXPECT_EQ(similar(source, 1), std::vector<std::int64_t>{twin});
    EXPECT_TRUE(similar(source, 0).empty());
    // A huge topK is bounded by the store.
    EXPECT_EQ(similar(source, std::numeric_limits<std::uint64_t>::max()).size(), 3u);
}

TEST_F(SimilarFiles, NothingToCompareGivesAnEmptyList) {
    // Keeps the store from being empty, so the empty lists below come from the source file and not
    // from a lack of candidates.
    add("/d/other.txt", {axis(0)});
    auto no_vectors = harness.state().db->store_file_with_chunks(make_file("/d/new.txt"),
                                                                 std::vector{make_chunk(0, "x")});
    // The chunks (0, 1, 0, 0) and (0, -1, 0, 0) add up to zero.
    const auto cancelling = add("/d/cancel.txt", {axis(1), axis(1, -1.0f)});
    EXPECT_TRUE(similar(no_vectors.value().file_id, 5).empty());
    EXPECT_TRUE(similar(999, 5).empty());
    EXPECT_TRUE(similar(cancelling, 5).empty());  // the mean has no direction
}

TEST_F(SimilarFiles, RefusedInGamingMode) {
    harness.state().app_mode->store(tasks::AppMode::gaming);
    // No file is stored here. An unknown id alone would give an empty list, so the error can only
    // come from the mode gate.
    auto answer = harness.call("find_similar_files", {{"fileId", 1}, {"topK", 3u}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "mode_blocked:gaming");
}

}  // namespace
}  // namespace app_lib::test
