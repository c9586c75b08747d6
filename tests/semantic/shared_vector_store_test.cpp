// The shared vector store: saves from snapshots that race each other and a
// writer without damaging the file, and the removal of many files' vectors.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>
#include <tuple>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "semantic/shared_vector_store.h"
#include "semantic/vector_store/vector_file.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace app_lib::semantic {
namespace {

using vector_store::VectorStore;

std::vector<float> unit(std::size_t hot, std::size_t dimension = 4) {
    std::vector<float> vector(dimension, 0.0f);
    vector[hot % dimension] = 1.0f;
    return vector;
}

TEST(SharedVectorStore, SavesRacingEachOtherAndAWriterLeaveAWholeFile) {
    test::TempDir dir;
    const auto path = dir.path() / "vectors.bin";
    SharedVectorStore shared{VectorStore(4)};
    std::jthread writer([&] {
        for (std::int64_t i = 0; i < 2000; ++i) {
            shared.write([&](VectorStore& store) { store.add({i, i % 7, unit(i)}); });
        }
    });
    std::vector<std::jthread> savers;
    for (int i = 0; i < 3; ++i) {
        savers.emplace_back([&] {
            for (int s = 0; s < 5; ++s) EXPECT_TRUE(shared.save(path, test::test_key()));
        });
    }
    for (auto& saver : savers) saver.join();
    auto raced = vector_store::load_vector_store(path, test::test_key());
    ASSERT_TRUE(raced) << raced.error().message();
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
        for (std::int64_t i = 0; i < 10; ++i) store.add({i, i % 5, unit(i)});
    });
    const std::int64_t absent[] = {42};
    shared.remove_files(absent);
    const std::int64_t removed[] = {1, 3, 42};
    shared.remove_files(removed);
    auto kept = shared.read([](const VectorStore& store) {
        return std::vector<std::int64_t>(store.chunk_ids().begin(), store.chunk_ids().end());
    });
    EXPECT_EQ(kept, (std::vector<std::int64_t>{0, 2, 4, 5, 7, 9}));
}

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The entries of a store as (chunk, file, first value), in order.
std::vector<std::tuple<std::int64_t, std::int64_t, float>> contents(const VectorStore& store) {
    std::vector<std::tuple<std::int64_t, std::int64_t, float>> out;
    for (std::size_t i = 0; i < store.size(); ++i) {
        const auto entry = store.entry(i);
        out.emplace_back(entry.chunk_id, entry.file_id,
                         entry.embedding.empty() ? -1.0f : entry.embedding[0]);
    }
    return out;
}

auto contents_of(SharedVectorStore& shared) {
    return shared.read([](const VectorStore& store) { return contents(store); });
}

auto reopened(const std::filesystem::path& path) {
    auto loaded = vector_store::load_vector_store(path, test::test_key());
    EXPECT_TRUE(loaded) << loaded.error().message();
    return loaded ? contents(*loaded) : decltype(contents(VectorStore(4))){};
}

void add_entries(SharedVectorStore& shared, std::int64_t first, std::int64_t count) {
    shared.write([&](VectorStore& store) {
        for (std::int64_t i = first; i < first + count; ++i) {
            std::vector<float> values(4, static_cast<float>(i));
            store.add({i, i % 5, values});
        }
    });
}

class SharedVectorFile : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::filesystem::path path = dir.path() / "vectors.bin";
    std::filesystem::path journal = vector_store::journal_path(path);
};

// After the first save rewrites the file, a save appends only the entries
// added since the last one, the file itself untouched; file and journal
// reopen as the store stood, in its order, here and in a store loaded from
// them. A save after a removal of saved entries rewrites the file whole.
TEST_F(SharedVectorFile, SavesAppendWhatWasAddedAndReopenAsTheStore) {
    SharedVectorStore shared{VectorStore(4)};
    add_entries(shared, 0, 20);
    ASSERT_TRUE(shared.save(path, test::test_key()));
    EXPECT_FALSE(std::filesystem::exists(journal));
    const auto base = file_bytes(path);

    add_entries(shared, 20, 10);
    const std::int64_t unsaved[] = {25};
    shared.write([&](VectorStore& store) { store.remove_vectors(unsaved); });
    ASSERT_TRUE(shared.save(path, test::test_key()));
    const auto first_journal = std::filesystem::file_size(journal);
    add_entries(shared, 30, 1);
    ASSERT_TRUE(shared.save(path, test::test_key()));
    ASSERT_TRUE(shared.save(path, test::test_key()));  // nothing added: nothing written
    EXPECT_EQ(file_bytes(path), base);
    EXPECT_EQ(std::filesystem::file_size(journal), first_journal + 8 + 28 + 8 + 12 + 8 + 40);
    EXPECT_EQ(reopened(path), contents_of(shared));

    // A store loaded from file and journal goes on appending to them.
    auto loaded = vector_store::load_vector_store(path, test::test_key());
    ASSERT_TRUE(loaded);
    SharedVectorStore again{std::move(*loaded)};
    add_entries(again, 40, 2);
    ASSERT_TRUE(again.save(path, test::test_key()));
    EXPECT_EQ(file_bytes(path), base);
    EXPECT_EQ(reopened(path), contents_of(again));

    const std::int64_t files[] = {2};
    again.remove_files(files);
    ASSERT_TRUE(again.save(path, test::test_key()));
    EXPECT_FALSE(std::filesystem::exists(journal));
    EXPECT_LT(std::filesystem::file_size(path), base.size() + first_journal);
    EXPECT_EQ(reopened(path), contents_of(again));

    // Saved elsewhere, the store is written whole there.
    const auto other = dir.path() / "copy.bin";
    add_entries(again, 50, 1);
    ASSERT_TRUE(again.save(other, test::test_key()));
    EXPECT_FALSE(std::filesystem::exists(vector_store::journal_path(other)));
    EXPECT_EQ(reopened(other), contents_of(again));
}

// Once the journal would outgrow the file it follows, a save rewrites the
// file whole and drops the journal; a journal left from before a rewrite is
// not applied to the new file.
TEST_F(SharedVectorFile, RewritesWholeWhenTheJournalOutgrowsTheFileAndIgnoresAnOldJournal) {
    SharedVectorStore shared{VectorStore(4)};
    add_entries(shared, 0, 10);
    ASSERT_TRUE(shared.save(path, test::test_key()));
    add_entries(shared, 10, 5);
    ASSERT_TRUE(shared.save(path, test::test_key()));
    const auto old_journal = file_bytes(journal);

    // Two vectors of 1 MiB each: more than the file and the slack.
    shared.write([](VectorStore& store) {
        for (std::int64_t i = 0; i < 2; ++i)
            store.add({100 + i, 9, std::vector<float>(1 << 18, 1.0f)});
    });
    ASSERT_TRUE(shared.save(path, test::test_key()));
    EXPECT_FALSE(std::filesystem::exists(journal));
    EXPECT_EQ(std::filesystem::file_size(path),
              33u + 16u + 15u * (24u + 16u) + 2u * (24u + (4u << 18)));
    EXPECT_EQ(reopened(path), contents_of(shared));

    {
        std::ofstream out(journal, std::ios::binary);
        out.write(reinterpret_cast<const char*>(old_journal.data()),
                  static_cast<std::streamsize>(old_journal.size()));
    }
    EXPECT_EQ(reopened(path), contents_of(shared));
}

// An append killed at any byte (the file-size limit's signal ends the child
// there) leaves the journal reading as before it; the store reopened from it
// then rewrites the file whole at its next save, so nothing follows a torn tail.
TEST_F(SharedVectorFile, AnAppendKilledAnywhereReopensAsBeforeIt) {
    constexpr std::size_t kSegment = 8 + 28 + (8 + 12 + 8 + 5 * (24 + 16));
    std::vector<std::size_t> cuts;
    for (std::size_t cut = 0; cut < kSegment; cut += cut < 40 ? 1 : 13) cuts.push_back(cut);
    cuts.push_back(kSegment);
    for (const std::size_t cut : cuts) {
        SCOPED_TRACE(testing::Message() << cut << " bytes of the segment written");
        std::filesystem::remove(path);
        std::filesystem::remove(journal);
        SharedVectorStore shared{VectorStore(4)};
        add_entries(shared, 0, 10);
        ASSERT_TRUE(shared.save(path, test::test_key()));
        add_entries(shared, 10, 5);
        ASSERT_TRUE(shared.save(path, test::test_key()));
        const auto before = contents_of(shared);
        const auto journal_before = std::filesystem::file_size(journal);
        add_entries(shared, 15, 5);
        const auto after = contents_of(shared);

        const pid_t child = ::fork();
        if (child == 0) {
            rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            std::signal(SIGXFSZ, SIG_DFL);
            rlimit limit{journal_before + cut, journal_before + cut};
            setrlimit(RLIMIT_FSIZE, &limit);
            ::_exit(shared.save(path, test::test_key()) ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        EXPECT_EQ(finished, cut == kSegment) << status;
        auto loaded = vector_store::load_vector_store(path, test::test_key());
        ASSERT_TRUE(loaded) << loaded.error().message();
        EXPECT_EQ(contents(*loaded), finished ? after : before);
        if (finished) continue;
        SharedVectorStore restarted{std::move(*loaded)};
        add_entries(restarted, 50, 1);
        ASSERT_TRUE(restarted.save(path, test::test_key()));
        // Only a segment cut short makes the rewrite needed.
        EXPECT_EQ(std::filesystem::exists(journal), cut == 0);
        EXPECT_EQ(reopened(path), contents_of(restarted));
    }
}

}  // namespace
}  // namespace app_lib::semantic
