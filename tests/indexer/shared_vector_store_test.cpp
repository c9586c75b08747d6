// The shared vector store: saves from snapshots that race each other and a
// writer without damaging the file, and the removal of many files' vectors.
#include <gtest/gtest.h>

#include <thread>

#include "indexer/shared_vector_store.h"
#include "indexer/vector_store/vector_file.h"
#include "support/db_test_database.h"
#include "support/temp_dir.h"

namespace app_lib::indexer {
namespace {

using vector_store::VectorStore;

// A vector with a single 1, so its length is 1. The position wraps round the dimension: with four
// places, hot = 6 sets index 2.
std::vector<float> unit(std::size_t hot, std::size_t dimension = 4) {
    std::vector<float> vector(dimension, 0.0f);
    vector[hot % dimension] = 1.0f;
    return vector;
}

TEST(SharedVectorStore, SavesRacingEachOtherAndAWriterLeaveAWholeFile) {
    test::TempDir dir;
    const auto path = dir.path() / "vectors.bin";
    SharedVectorStore shared{VectorStore(4)};
    // Declared after the folder and the store, so it is destroyed, and thereby joined, before
    // them. An ASSERT that returns early from the test still waits for the writer while what it
    // uses is alive.
    std::jthread writer([&] {
        for (std::int64_t i = 0; i < 2000; ++i) {
            // Chunk ids are added in counting order, one per write, so a snapshot taken between
            // two writes holds exactly the ids 0 to n - 1.
            shared.write([&](VectorStore& store) { store.add({i, i % 7, unit(i)}); });
        }
    });
    std::vector<std::jthread> savers;
    for (int i = 0; i < 3; ++i) {
        savers.emplace_back([&] {
            for (int s = 0; s < 5; ++s) EXPECT_TRUE(shared.save(path, test::test_key()));
        });
    }
    // Only the savers are waited for. The writer may still be adding, so the file loaded next can
    // hold any number of vectors up to 2000.
    for (auto& saver : savers) saver.join();
    auto raced = vector_store::load_vector_store(path, test::test_key());
    ASSERT_TRUE(raced) << raced.error().message();
    // The size is left to chance but the content is not: id i at place i shows an unbroken
    // beginning of the sequence.
    for (std::size_t i = 0; i < raced->size(); ++i)
        ASSERT_EQ(raced->chunk_ids()[i], std::int64_t(i));

    writer.join();
    ASSERT_TRUE(shared.save(path, test::test_key()));
    auto loaded = vector_store::load_vector_store(path, test::test_key());
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->size(), 2000u);
}

TEST(SharedVectorStore, RemovesTheVectorsOfManyFilesKeepingTheOthersInOrder) {
    SharedVectorStore shared{VectorStore(4)};
    shared.write([](VectorStore& store) {
        // Each of the five files gets two chunks: file 1 has 1 and 6, file 3 has 3 and 8.
        for (std::int64_t i = 0; i < 10; ++i) store.add({i, i % 5, unit(i)});
    });
    // An id that no vector has must remove nothing, both alone and, below, mixed with ids that are
    // present.
    const std::int64_t absent[] = {42};
    shared.remove_files(absent);
    const std::int64_t removed[] = {1, 3, 42};
    shared.remove_files(removed);
    // The ids are copied out inside the callback, so the comparison afterwards needs no view into
    // the store.
    auto kept = shared.read([](const VectorStore& store) {
        return std::vector<std::int64_t>(store.chunk_ids().begin(), store.chunk_ids().end());
    });
    EXPECT_EQ(kept, (std::vector<std::int64_t>{0, 2, 4, 5, 7, 9}));
}

}  // namespace
}  // namespace app_lib::indexer
