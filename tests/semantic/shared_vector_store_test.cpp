// The shared vector store: saves from snapshots that race each other and a
// writer without damaging the file, and the removal of many files' vectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <span>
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
    SharedVectorStore shared{VectorStore(4), path, test::test_key()};
    std::jthread writer([&] {
        for (std::int64_t i = 0; i < 2000; ++i) {
            shared.write([&](VectorStore& store) { store.add({i, i % 7, unit(i)}); });
        }
    });
    std::vector<std::jthread> savers;
    for (int i = 0; i < 3; ++i) {
        savers.emplace_back([&] {
            for (int s = 0; s < 5; ++s) EXPECT_TRUE(shared.save());
        });
    }
    for (auto& saver : savers) saver.join();
    auto raced = vector_store::load_vector_store(path, test::test_key());
    ASSERT_TRUE(raced) << raced.error().message();
    for (std::size_t i = 0; i < raced->size(); ++i)
        ASSERT_EQ(raced->chunk_ids()[i], std::int64_t(i));

    writer.join();
    ASSERT_TRUE(shared.save());
    auto loaded = vector_store::load_vector_store(path, test::test_key());
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->size(), 2000u);
}

TEST(SharedVectorStore, RemovesTheVectorsOfManyFilesKeepingTheOthers) {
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
    std::ranges::sort(kept);
    EXPECT_EQ(kept, (std::vector<std::int64_t>{0, 2, 4, 5, 7, 9}));
}

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The entries of a store as (chunk, file, first value), sorted: a removal
// moves entries in memory, a reload reads them in the file's order.
std::vector<std::tuple<std::int64_t, std::int64_t, float>> contents(const VectorStore& store) {
    std::vector<std::tuple<std::int64_t, std::int64_t, float>> out;
    for (std::size_t i = 0; i < store.size(); ++i) {
        const auto entry = store.entry(i);
        out.emplace_back(entry.chunk_id, entry.file_id,
                         entry.embedding.empty() ? -1.0f : entry.embedding[0]);
    }
    std::ranges::sort(out);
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

// After the first save rewrites the file, a save appends only what changed
// since the last one, the entries added and the saved ones removed, the file
// itself untouched; file and journal reopen as the store stood, in its order,
// here and in a store loaded from them.
TEST_F(SharedVectorFile, SavesAppendWhatWasAddedAndReopenAsTheStore) {
    SharedVectorStore shared{VectorStore(4), path, test::test_key()};
    add_entries(shared, 0, 20);
    ASSERT_TRUE(shared.save());
    EXPECT_FALSE(std::filesystem::exists(journal));
    const auto base = file_bytes(path);

    add_entries(shared, 20, 10);
    const std::int64_t unsaved[] = {25};
    shared.write([&](VectorStore& store) { store.remove_vectors(unsaved); });
    ASSERT_TRUE(shared.save());
    const auto first_journal = std::filesystem::file_size(journal);
    add_entries(shared, 30, 1);
    ASSERT_TRUE(shared.save());
    ASSERT_TRUE(shared.save());  // nothing added: nothing written
    EXPECT_EQ(file_bytes(path), base);
    EXPECT_EQ(std::filesystem::file_size(journal), first_journal + 8 + 28 + 8 + 12 + 8 + 40);
    EXPECT_EQ(reopened(path), contents_of(shared));

    // A store loaded from file and journal goes on appending to them.
    auto loaded = vector_store::load_vector_store(path, test::test_key());
    ASSERT_TRUE(loaded);
    SharedVectorStore again{std::move(*loaded), path, test::test_key()};
    add_entries(again, 40, 2);
    ASSERT_TRUE(again.save());
    EXPECT_EQ(file_bytes(path), base);
    EXPECT_EQ(reopened(path), contents_of(again));

    // File 2 has entries in the file and in two segments of the journal.
    const auto journal_before = std::filesystem::file_size(journal);
    const auto before_removal = contents_of(again);
    const auto removed = std::ranges::count_if(
        before_removal, [](const auto& entry) { return std::get<1>(entry) == 2; });
    ASSERT_EQ(removed, 6);
    const std::int64_t files[] = {2};
    again.remove_files(files);
    ASSERT_TRUE(again.save());
    EXPECT_EQ(file_bytes(path), base);
    EXPECT_EQ(std::filesystem::file_size(journal),
              journal_before + 8 + 28 + 8 + 12 + 8 + 8 + removed * 16 + 8);
    EXPECT_EQ(reopened(path), contents_of(again));

    // A copy saved to another file is written whole there.
    const auto other = dir.path() / "copy.bin";
    add_entries(again, 50, 1);
    SharedVectorStore copy{again.read([](const VectorStore& store) { return store; }), other,
                           test::test_key()};
    ASSERT_TRUE(copy.save());
    EXPECT_FALSE(std::filesystem::exists(vector_store::journal_path(other)));
    EXPECT_EQ(reopened(other), contents_of(again));
}

// Once the journal would outgrow the file it follows, a save rewrites the
// file whole and drops the journal; a journal left from before a rewrite is
// not applied to the new file.
TEST_F(SharedVectorFile, RewritesWholeWhenTheJournalOutgrowsTheFileAndIgnoresAnOldJournal) {
    SharedVectorStore shared{VectorStore(4), path, test::test_key()};
    add_entries(shared, 0, 10);
    ASSERT_TRUE(shared.save());
    add_entries(shared, 10, 5);
    ASSERT_TRUE(shared.save());
    const auto old_journal = file_bytes(journal);

    // Two vectors of 1 MiB each: more than the file and the slack.
    shared.write([](VectorStore& store) {
        for (std::int64_t i = 0; i < 2; ++i)
            store.add({100 + i, 9, std::vector<float>(1 << 18, 1.0f)});
    });
    ASSERT_TRUE(shared.save());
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
// there), of a segment that adds entries or of one that also removes saved
// ones, leaves the journal reading as before it; the store reopened from it
// then rewrites the file whole at its next save, so nothing follows a torn tail.
TEST_F(SharedVectorFile, AnAppendKilledAnywhereReopensAsBeforeIt) {
    struct Save {
        const char* name;
        std::vector<std::int64_t> removed;  // one in the file, one in the journal
    };
    for (const Save& killed : {Save{"adding", {}}, Save{"removing and adding", {3, 12}}}) {
        const std::size_t removals = killed.removed.empty() ? 0 : 16 + 16 * killed.removed.size();
        const std::size_t segment = 8 + 28 + (8 + 12 + removals + 8 + 5 * (24 + 16));
        std::vector<std::size_t> cuts;
        for (std::size_t cut = 0; cut < segment; cut += cut < 80 ? 1 : 13) cuts.push_back(cut);
        cuts.push_back(segment);
        for (const std::size_t cut : cuts) {
            SCOPED_TRACE(testing::Message()
                         << killed.name << ": " << cut << " bytes of the segment written");
            std::filesystem::remove(path);
            std::filesystem::remove(journal);
            SharedVectorStore shared{VectorStore(4), path, test::test_key()};
            add_entries(shared, 0, 10);
            ASSERT_TRUE(shared.save());
            add_entries(shared, 10, 5);
            ASSERT_TRUE(shared.save());
            const auto before = contents_of(shared);
            const auto journal_before = std::filesystem::file_size(journal);
            shared.write([&](VectorStore& store) { store.remove_vectors(killed.removed); });
            add_entries(shared, 15, 5);
            const auto after = contents_of(shared);

            const pid_t child = ::fork();
            if (child == 0) {
                rlimit no_core{0, 0};
                setrlimit(RLIMIT_CORE, &no_core);
                std::signal(SIGXFSZ, SIG_DFL);
                rlimit limit{journal_before + cut, journal_before + cut};
                setrlimit(RLIMIT_FSIZE, &limit);
                ::_exit(shared.save() ? 0 : 1);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            EXPECT_EQ(finished, cut == segment) << status;
            auto loaded = vector_store::load_vector_store(path, test::test_key());
            ASSERT_TRUE(loaded) << loaded.error().message();
            EXPECT_EQ(contents(*loaded), finished ? after : before);
            if (finished) continue;
            SharedVectorStore restarted{std::move(*loaded), path, test::test_key()};
            add_entries(restarted, 50, 1);
            ASSERT_TRUE(restarted.save());
            // Only a segment cut short makes the rewrite needed.
            EXPECT_EQ(std::filesystem::exists(journal), cut == 0);
            EXPECT_EQ(reopened(path), contents_of(restarted));
        }
    }
}

void write_file_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A journal cut at any byte, as a torn write leaves it: the store reopens as
// the segments before the cut made it, removals included.
TEST_F(SharedVectorFile, AJournalCutAtAnyByteReopensAsItsCompleteSegments) {
    SharedVectorStore shared{VectorStore(4), path, test::test_key()};
    add_entries(shared, 0, 40);
    ASSERT_TRUE(shared.save());
    std::vector<std::pair<std::uintmax_t, decltype(contents_of(shared))>> states{
        {0, contents_of(shared)}};
    const std::int64_t chunk_3[] = {3}, chunk_42[] = {42}, file_1[] = {1};
    const std::function<void()> changes[] = {
        [&] { add_entries(shared, 40, 3); },
        [&] {
            shared.write([&](VectorStore& store) { store.remove_vectors(chunk_3); });
            add_entries(shared, 43, 1);
        },
        [&] { shared.remove_files(file_1); },
        [&] { shared.write([&](VectorStore& store) { store.remove_vectors(chunk_42); }); },
        [&] { add_entries(shared, 1, 1); },  // an id removed with its file, back again
    };
    for (const auto& change : changes) {
        change();
        ASSERT_TRUE(shared.save());
        states.emplace_back(std::filesystem::file_size(journal), contents_of(shared));
    }
    for (std::size_t i = 1; i < states.size(); ++i) ASSERT_GT(states[i].first, states[i - 1].first);
    const auto whole = file_bytes(journal);
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        write_file_bytes(journal, std::span(whole).first(cut));
        const auto expected = std::ranges::find_if(
            states.rbegin(), states.rend(), [&](const auto& state) { return state.first <= cut; });
        ASSERT_EQ(reopened(path), expected->second) << cut << " bytes of the journal";
    }
}

// One change to a store: an entry added (its chunk id and first value), or the
// entries of a chunk or of a file removed.
struct Change {
    enum Kind { kAdd, kRemoveChunk, kRemoveFile } kind;
    std::int64_t id;
    float value = 0;
};

void apply_change(SharedVectorStore& shared, const Change& change) {
    const std::int64_t ids[] = {change.id};
    switch (change.kind) {
        case Change::kAdd:
            shared.write([&](VectorStore& store) {
                store.add({change.id, change.id % 5, std::vector<float>(4, change.value)});
            });
            break;
        case Change::kRemoveChunk:
            shared.write([&](VectorStore& store) { store.remove_vectors(ids); });
            break;
        case Change::kRemoveFile:
            shared.remove_files(ids);
            break;
    }
}

// One chunk's removals and additions across the segments of the journal (one
// save each, or several changes in one) end as the last of them says, the file
// itself untouched, whether the store stays in memory or is loaded again from
// its file and journal after every save.
TEST_F(SharedVectorFile, AnIdRemovedAndAddedAgainEndsAsItsLastChangeSays) {
    const Change add_7{Change::kAdd, 7, 70.0f}, remove_7{Change::kRemoveChunk, 7},
        add_40{Change::kAdd, 40, 1.0f}, add_40_again{Change::kAdd, 40, 2.0f},
        remove_40{Change::kRemoveChunk, 40}, remove_file_2{Change::kRemoveFile, 2};
    struct Case {
        const char* name;
        std::vector<std::vector<Change>> saves;
        std::int64_t chunk;
        std::vector<float> values;  // the chunk's first values at the end
    } cases[] = {
        {"saved, removed, added again", {{remove_7}, {add_7}}, 7, {70.0f}},
        {"removed and added again in one save", {{remove_7, add_7}}, 7, {70.0f}},
        {"removed, added again, removed", {{remove_7}, {add_7}, {remove_7}}, 7, {}},
        {"its file removed, added again", {{remove_file_2}, {add_7}}, 7, {70.0f}},
        {"added, removed", {{add_40}, {remove_40}}, 40, {}},
        {"added and removed in one save", {{add_40, remove_40}}, 40, {}},
        {"added, removed, added again", {{add_40}, {remove_40}, {add_40_again}}, 40, {2.0f}},
    };
    for (const Case& c : cases) {
        for (const bool reload : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (reload ? ", reloaded" : ""));
            std::filesystem::remove(journal);
            std::optional<SharedVectorStore> shared;
            shared.emplace(VectorStore(4), path, test::test_key());
            add_entries(*shared, 0, 20);
            ASSERT_TRUE(shared->save());
            const auto base = file_bytes(path);
            for (const auto& save : c.saves) {
                for (const Change& change : save) apply_change(*shared, change);
                ASSERT_TRUE(shared->save());
                if (reload)
                    shared.emplace(vector_store::load_vector_store(path, test::test_key()).value(),
                                   path, test::test_key());
            }
            const auto reopened_contents = reopened(path);
            EXPECT_EQ(reopened_contents, contents_of(*shared));
            std::vector<float> values;
            for (const auto& [chunk, file, value] : reopened_contents) {
                if (chunk == c.chunk) values.push_back(value);
            }
            EXPECT_EQ(values, c.values);
            EXPECT_EQ(file_bytes(path), base);
        }
    }
}

// Random additions (new chunks and chunks removed before) and removals (by
// chunk and by file, of saved entries and of unsaved ones), saved in batches:
// file and journal reopen as the store stood after every save, and a store
// loaded from them goes on from there.
TEST_F(SharedVectorFile, RandomChangesReopenAsTheStoreAfterEverySave) {
    std::mt19937 random(11);
    std::optional<SharedVectorStore> shared;
    shared.emplace(VectorStore(4), path, test::test_key());
    add_entries(*shared, 0, 40);
    ASSERT_TRUE(shared->save());
    std::int64_t next = 40;
    for (int round = 0; round < 80; ++round) {
        for (auto changes = random() % 6; changes > 0; --changes) {
            const auto pick = static_cast<std::int64_t>(random() % static_cast<unsigned>(next));
            const float value = static_cast<float>(round * 10 + changes);
            switch (random() % 4) {
                case 0:
                    apply_change(*shared, {Change::kAdd, next++, value});
                    break;
                case 1:
                    apply_change(*shared, {Change::kAdd, pick, value});
                    break;
                case 2:
                    apply_change(*shared, {Change::kRemoveChunk, pick});
                    break;
                default:
                    apply_change(*shared, {Change::kRemoveFile, pick % 5});
                    break;
            }
        }
        ASSERT_TRUE(shared->save());
        ASSERT_EQ(reopened(path), contents_of(*shared)) << "round " << round;
        if (round % 5 == 4)
            shared.emplace(vector_store::load_vector_store(path, test::test_key()).value(), path,
                           test::test_key());
    }
}

// Removed vectors stay in the file and its journal until they fill half of
// what is on disk; the save that finds them so rewrites the file whole,
// without them, and drops the journal.
TEST_F(SharedVectorFile, RemovalsRewriteTheFileOnceRemovedVectorsFillHalfOfIt) {
    constexpr std::size_t kDimension = 16384;  // 64 KiB a vector
    SharedVectorStore shared{VectorStore(kDimension), path, test::test_key()};
    shared.write([](VectorStore& store) {
        for (std::int64_t i = 0; i < 40; ++i)
            store.add({i, i / 4, std::vector<float>(kDimension, static_cast<float>(i))});
    });
    ASSERT_TRUE(shared.save());
    const auto base = file_bytes(path);

    const auto store_bytes = [](std::size_t entries) {
        return 49 + entries * (24 + 4 * kDimension);
    };
    ASSERT_EQ(base.size(), store_bytes(40));

    const std::int64_t fifth[] = {0, 1};  // 8 of 40
    shared.remove_files(fifth);
    ASSERT_TRUE(shared.save());
    EXPECT_EQ(file_bytes(path), base);
    EXPECT_TRUE(std::filesystem::exists(journal));

    const std::int64_t most[] = {2, 3, 4, 5, 6, 7};  // 24 more: 8 left
    shared.remove_files(most);
    ASSERT_TRUE(shared.save());
    EXPECT_FALSE(std::filesystem::exists(journal));
    EXPECT_EQ(std::filesystem::file_size(path), store_bytes(8));
    EXPECT_EQ(reopened(path), contents_of(shared));
}

}  // namespace
}  // namespace app_lib::semantic
