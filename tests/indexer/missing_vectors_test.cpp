// The pass over chunks without vectors on a real database and vector store:
// what it embeds, what it drops, what it leaves to whoever claimed it, a pass
// for one folder, a pass cut short, and the count of a folder's chunks still
// without vectors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "indexer/missing_vectors.h"
#include "semantic/vector_store/vector_file.h"
#include "support/db_test_database.h"
#include "support/fake_text_embedder.h"
#include "support/temp_dir.h"

namespace app_lib::indexer {
namespace {

using testing::UnorderedElementsAreArray;

// The store, the fake embedder and the vectors written by hand all use this one length, so stored
// and expected vectors can be compared value by value.
constexpr std::size_t kDimension = 16;

// gtest builds a new fixture for each test, so database, store and claims start empty. fill()
// hands the same objects to every pass within a test, which lets a test change them between two
// passes and look at what the second one does.
class MissingVectorsTest : public testing::Test {
  protected:
    // A file of `chunks` chunks; its chunk ids.
    std::vector<std::int64_t> add_file(const std::string& path, int chunks) {
        std::vector<db::ChunkRow> rows;
        for (int i = 0; i < chunks; ++i)
            rows.push_back(test::make_chunk(i, fmt::format("{} part {}", path, i)));
        // The database hands out the ids. The file id is kept by path because give_vectors() needs
        // it for its entries, and the chunk ids come back in the order of the parts.
        auto stored = database.db->store_file_with_chunks(test::make_file(path), rows);
        EXPECT_TRUE(stored) << stored.error().message();
        file_ids[path] = stored->file_id;
        return stored->chunk_ids;
    }
    // Puts vectors into the store without a pass, so a test can start from chunks that are already
    // done. The path must have gone through add_file() first, as at() throws for an unknown one.
    void give_vectors(const std::string& path, std::span<const std::int64_t> chunk_ids) {
        store->write([&](auto& vectors) {
            for (std::int64_t id : chunk_ids)
                vectors.add({id, file_ids.at(path), std::vector<float>(kDimension, 0.25f)});
        });
    }
    // The members are read at the call, so an embedder that a test changed or set to null is the
    // one this pass gets. Without a folder the pass covers the whole index.
    Result<FillOutcome> fill(std::optional<std::string> only_folder = std::nullopt,
                             std::function<bool(const FillProgress&)> before_batch = {}) {
        return fill_missing_vectors({.db = database.db,
                                     .store = store,
                                     .embedder = embedder,
                                     .claims = claims,
                                     .folder = std::move(only_folder),
                                     .before_batch = std::move(before_batch)});
    }
    // Loads the file anew instead of asking the store in memory, so it shows what was really
    // saved. A file that can't be loaded counts as 0.
    std::size_t vectors_on_disk() const {
        auto loaded = semantic::vector_store::load_vector_store(folder.path() / "vectors.bin",
                                                                test::test_key());
        return loaded ? loaded->size() : 0;
    }
    // The ids are copied inside the callback, so the result does not point into the store after
    // the read has ended.
    std::vector<std::int64_t> vectors() const {
        return store->read([](const auto& vectors) {
            return std::vector<std::int64_t>(vectors.chunk_ids().begin(),
                                             vectors.chunk_ids().end());
        });
    }
    std::uint64_t missing_under(std::string_view folder_path) {
        return count_chunks_without_vectors(*database.db, *store, folder_path).value();
    }

    test::TestDatabase database;
    test::TempDir folder;
    // Must stay below `folder`: members are initialized in the order of their declaration, and the
    // file path is taken from it.
    std::shared_ptr<semantic::SharedVectorStore> store =
        std::make_shared<semantic::SharedVectorStore>(
            semantic::vector_store::VectorStore(kDimension), folder.path() / "vectors.bin",
            test::test_key());
    std::shared_ptr<test::FakeTextEmbedder> embedder =
        std::make_shared<test::FakeTextEmbedder>(kDimension);
    // The pass and a test's ClaimedChunks have to share this object, or the pass could not see
    // what the test claimed.
    std::shared_ptr<VectorClaims> claims = std::make_shared<VectorClaims>();
    std::map<std::string, std::int64_t> file_ids;
};

TEST_F(MissingVectorsTest, ChunksWithoutVectorsGetThemAndVectorsOfGoneChunksGo) {
    const auto kept = add_file("/docs/kept.txt", 2);
    const auto bare = add_file("/docs/bare.txt", 3);
    const auto gone = add_file("/docs/gone.txt", 1);
    give_vectors("/docs/kept.txt", kept);
    give_vectors("/docs/gone.txt", gone);
    ASSERT_TRUE(database.db->delete_file_by_path("/docs/gone.txt"));  // its vector stays behind
    // The three chunks of bare.txt. Those of kept.txt have vectors, and the chunk of gone.txt is
    // no longer in the database.
    EXPECT_EQ(missing_under("/docs"), 3u);

    auto outcome = fill();
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->added, 3u);
    EXPECT_EQ(outcome->dropped, 1u);
    EXPECT_EQ(outcome->failed, 0u);
    std::vector<std::int64_t> all = kept;
    all.insert(all.end(), bare.begin(), bare.end());
    EXPECT_THAT(vectors(), UnorderedElementsAreArray(all));
    // The new vectors are the model's, and the store went to its file.
    const auto expected = test::FakeTextEmbedder::vector_for("/docs/bare.txt part 1", kDimension);
    // The entry is looked up by chunk id, so the test does not depend on the store's order. Parts
    // count from 0, which makes bare[1] the chunk with the text "part 1"; that it is present was
    // checked above.
    store->read([&](const auto& vectors) {
        for (std::size_t i = 0; i < vectors.size(); ++i) {
            if (vectors.chunk_ids()[i] != bare[1]) continue;
            EXPECT_EQ(std::vector<float>(vectors.values() + vectors.offset(i),
                                         vectors.values() + vectors.offset(i) + vectors.length(i)),
                      expected);
        }
    });
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "vectors.bin"));
    EXPECT_EQ(missing_under("/docs"), 0u);

    // A second pass finds nothing to do. Both counts are unsigned, so a sum of 0 means that each
    // of them is 0.
    auto again = fill();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->added + again->dropped, 0u);
}

TEST_F(MissingVectorsTest, ChunksClaimedByAnotherWriterAreLeftToIt) {
    const auto mine = add_file("/docs/being_indexed.txt", 2);
    const auto other = add_file("/docs/other.txt", 1);
    {
        // The claim lasts until the end of this block; the pass after it then finds the two chunks
        // free and embeds them.
        const ClaimedChunks run(claims, mine);  // a folder run is embedding these
        auto outcome = fill();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->added, 1u);
        EXPECT_THAT(vectors(), UnorderedElementsAreArray(other));
    }
    auto outcome = fill();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->added, 2u);
    EXPECT_EQ(vectors().size(), 3u);
}

TEST_F(MissingVectorsTest, WhatTheEmbedderRefusesStaysWithoutAVectorAndIsCounted) {
    add_file("/docs/a.txt", 1);
    add_file("/docs/poison.txt", 2);
    // The chunk texts begin with the path, so this matches both chunks of poison.txt and none of
    // a.txt.
    embedder->fail_texts_containing = "poison";
    auto outcome = fill();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->added, 1u);
    EXPECT_EQ(outcome->failed, 2u);
    EXPECT_EQ(missing_under("/docs"), 2u);
    EXPECT_EQ(missing_under("/elsewhere"), 0u);

    embedder->fail_batches = true;  // the model cannot run at all: nothing lost
    outcome = fill();
    ASSERT_TRUE(outcome);
    // a.txt got its vector in the first pass, so just the two refused chunks are tried again, and
    // the one vector made earlier stays.
    EXPECT_EQ(outcome->failed, 2u);
    EXPECT_EQ(vectors().size(), 1u);
}

TEST_F(MissingVectorsTest, APassForOneFolderGivesOnlyItsChunksVectorsAndDropsNothing) {
    add_file("/docs/a.txt", 2);
    add_file("/other/b.txt", 1);
    const auto gone = add_file("/other/gone.txt", 1);
    give_vectors("/other/gone.txt", gone);
    ASSERT_TRUE(database.db->delete_file_by_path("/other/gone.txt"));

    auto outcome = fill("/docs");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->added, 2u);
    EXPECT_EQ(outcome->dropped, 0u);
    EXPECT_EQ(missing_under("/docs"), 0u);
    // This is b.txt, which lies outside the folder of the pass. The deleted file has no chunk left
    // that could be missing a vector.
    EXPECT_EQ(missing_under("/other"), 1u);
    EXPECT_EQ(vectors().size(), 3u);  // the stale one stays for a whole-index pass
}

// The pass asks before each batch where it stands; told to stop, it ends
// there with what it made already on disk, and the next pass does the rest.
TEST_F(MissingVectorsTest, APassCutShortKeepsItsBatchesOnDiskAndReportsWhereItStands) {
    // 101 chunks make two batches, 64 and 37, and the first boundary falls inside long.txt.
    add_file("/docs/long.txt", 100);
    add_file("/docs/short.txt", 1);
    std::vector<FillProgress> asked;
    // The first call makes the size 1 and returns true; the second makes it 2 and returns false,
    // so the pass ends before its second batch.
    auto outcome = fill(std::nullopt, [&](const FillProgress& progress) {
        asked.push_back(progress);
        return asked.size() < 2;
    });
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->ended_early);
    EXPECT_EQ(outcome->added, 64u);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].chunks_total, 101u);
    EXPECT_EQ(asked[0].files_total, 2u);
    EXPECT_EQ(asked[0].chunks_done, 0u);
    EXPECT_EQ(asked[0].batch, 64u);
    EXPECT_EQ(asked[1].chunks_done, 64u);
    EXPECT_EQ(asked[1].files_done, 0u);  // long.txt has 36 chunks left
    EXPECT_EQ(asked[1].added, 64u);
    // The size of the batch about to start: 36 chunks of long.txt and the one of short.txt.
    EXPECT_EQ(asked[1].batch, 37u);
    EXPECT_EQ(vectors_on_disk(), 64u);

    outcome = fill();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->ended_early);
    EXPECT_EQ(outcome->added, 37u);
    EXPECT_EQ(vectors_on_disk(), 101u);
}

TEST_F(MissingVectorsTest, WithoutAnEmbedderNothingHappens) {
    add_file("/docs/a.txt", 1);
    embedder = nullptr;
    auto outcome = fill();
    // A missing embedder is a success with zero counts, not an error, and the store's file is not
    // even created.
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->added + outcome->dropped + outcome->failed, 0u);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "vectors.bin"));
}

}  // namespace
}  // namespace app_lib::indexer
