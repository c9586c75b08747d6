// The vector journal as the index commands see it: get_stats counts it with
// the file it follows, and both resets take it off the disk with the file and
// every copy of them, so that no encrypted vector of a cleared index stays
// behind.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "security/blob_crypto.h"
#include "semantic/vector_store/vector_file.h"
#include "support/command_harness.h"
#include "support/test_keys.h"

namespace app_lib::test {
namespace {

namespace fs = std::filesystem;
using semantic::vector_store::journal_path;

std::uint64_t size_or_zero(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    return error ? 0 : size;
}

// The vector file as the original layout reads it, with no journal: "QSE1",
// a zero byte, the blob, and in its plaintext the count, the entries and the
// dimension. Answers the entries' chunk ids.
std::vector<std::int64_t> read_original_layout(const fs::path& file,
                                               const security::IndexKey& key) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    const std::string_view magic("QSE1\0", 5);
    if (bytes.size() < magic.size() || !std::equal(magic.begin(), magic.end(), bytes.begin()))
        return {};
    auto body = security::decrypt_bytes(key, std::span(bytes).subspan(magic.size()));
    if (!body) return {};
    std::size_t at = 0;
    const auto u64 = [&] {
        std::uint64_t value = 0;
        std::memcpy(&value, body->data() + at, 8);
        at += 8;
        return value;
    };
    std::vector<std::int64_t> chunks(u64());
    for (std::int64_t& chunk : chunks) {
        chunk = static_cast<std::int64_t>(u64());
        u64();  // file id
        at += 4 * u64();
    }
    EXPECT_EQ(u64(), 16u);  // the dimension closes the body
    EXPECT_EQ(at, body->size());
    return chunks;
}

class VectorJournalCommands : public ::testing::Test {
  protected:
    // Saves each store whole, then once more after an entry was added, which
    // appends the entry to the journal.
    void save_with_journal() {
        for (const auto& [store, name] :
             {std::pair{state().pipeline->vector_store, "vectors.bin"},
              std::pair{state().pipeline->clip_vector_store, "clip_vectors.bin"}}) {
            const fs::path file = harness.data_dir.path() / name;
            for (std::int64_t chunk : {1, 2}) {
                store->write([&](auto& vectors) {
                    vectors.add({chunk, chunk, std::vector<float>(vectors.dimension(), 0.5f)});
                });
                ASSERT_TRUE(store->save());
            }
            ASSERT_GT(size_or_zero(journal_path(file)), 0u) << name;
        }
    }
    app::AppState& state() { return harness.state(); }
    std::uint64_t index_files_size() {
        std::uint64_t total = 0;
        for (const char* name : {"quillstone.db", "quillstone.db-wal", "quillstone.db-shm",
                                 "vectors.bin", "vectors.bin.journal"})
            total += size_or_zero(harness.data_dir.path() / name);
        return total;
    }

    CommandHarness harness;
};

TEST_F(VectorJournalCommands, StatisticsCountTheTextJournal) {
    save_with_journal();
    const std::uint64_t journal = size_or_zero(journal_path(harness.vectors_path()));
    auto stats = harness.call("get_stats");
    ASSERT_TRUE(stats) << stats.error().message();
    EXPECT_EQ((*stats)["index_size_bytes"], index_files_size());
    EXPECT_EQ((*stats)["vector_count"], 2);

    fs::remove(journal_path(harness.vectors_path()));
    stats = harness.call("get_stats");
    ASSERT_TRUE(stats) << stats.error().message();
    EXPECT_EQ((*stats)["index_size_bytes"], index_files_size());
    EXPECT_GT(journal, 0u);
}

TEST_F(VectorJournalCommands, ResetsLeaveNoVectorFileBehind) {
    const fs::path text = harness.vectors_path();
    const fs::path images = harness.data_dir.path() / "clip_vectors.bin";
    for (std::string_view command : {"clear_index", "clear_all_data"}) {
        SCOPED_TRACE(command);
        save_with_journal();
        // What a save cut short and a file set aside as unreadable left.
        for (const fs::path& file : {text, images}) {
            fs::copy_file(file, file.string() + ".tmp-Crash1");
            fs::copy_file(file, file.string() + ".unreadable-20261217T193815Z");
        }
        auto answer = harness.call(command);
        ASSERT_TRUE(answer) << answer.error().message();
        for (const auto& entry : fs::directory_iterator(harness.data_dir.path()))
            EXPECT_EQ(entry.path().filename().string().find("vectors.bin"), std::string::npos)
                << entry.path();

        // What a restart reads back holds none of the cleared vectors, and
        // the next save writes the file anew.
        TestApp restarted(16, harness.data_dir.path());
        EXPECT_EQ(
            restarted.state().pipeline->vector_store->read([](const auto& s) { return s.size(); }),
            0u);
        EXPECT_EQ(state().pipeline->clip_vector_store->read([](const auto& s) { return s.size(); }),
                  0u);
    }
    save_with_journal();
    TestApp restarted(16, harness.data_dir.path());
    EXPECT_EQ(
        restarted.state().pipeline->vector_store->read([](const auto& s) { return s.size(); }), 2u);
}

// The file keeps the original layout; the journal adds to it until the next
// save that rewrites the file whole (once removed vectors fill half of what is
// on disk, as here, or once the journal outgrows the file), and from then on
// the file alone holds the store.
TEST_F(VectorJournalCommands, AFoldedFileReadsInTheOriginalLayout) {
    save_with_journal();
    const fs::path file = harness.vectors_path();
    EXPECT_EQ(read_original_layout(file, test_key()), std::vector<std::int64_t>{1});

    const std::int64_t trashed[] = {1};
    state().pipeline->vector_store->remove_files(trashed);
    ASSERT_TRUE(state().pipeline->vector_store->save());
    EXPECT_FALSE(fs::exists(journal_path(file)));
    EXPECT_EQ(read_original_layout(file, test_key()), std::vector<std::int64_t>{2});
}

}  // namespace
}  // namespace app_lib::test
