/*
 * Checks that chunk texts written to an encrypted-key store file come back through the references
 * that append returned, and only for the chunk id they were written for. The tests append three
 * sample rows, read them, then close and reopen the file under the same id, another id or another
 * key. They also compact the store with copy_live and cut the file short, so a change to the
 * record layout or to how a file is replaced shows up here.
 */
#include "search/chunk_text_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "search/chunk_texts.h"
#include "support/db_test_database.h"
#include "support/temp_dir.h"

namespace app_lib::search {
namespace {

// Gives three chunks of file 1 with ids 10 to 12 and indexes 0 to 2. Just the middle one has a
// source location and the last has an empty text, so a round trip covers each of these cases.
std::vector<db::ChunkRow> rows() {
    std::vector<db::ChunkRow> chunks(3);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        chunks[i].id = static_cast<std::int64_t>(10 + i);
        chunks[i].file_id = 1;
        chunks[i].chunk_index = static_cast<std::int64_t>(i);
        chunks[i].text = "text number " + std::to_string(i) + " of the store";
    }
    chunks[1].source_location = R"({"type":"page","value":2})";
    chunks[2].text.clear();  // an empty text is a text too
    return chunks;
}

TEST(ChunkTextStore, RecordsComeBackForTheirChunkOnlyAndAcrossOpens) {
    test::TempDir dir;
    const auto path = dir.path() / "chunk_texts.bin";
    auto store = ChunkTextStore::open(path, test::test_key(), std::nullopt, true).value();
    const auto chunks = rows();
    const std::vector<TextRef> refs = store->append(views_of(chunks)).value();
    ASSERT_EQ(refs.size(), 3u);

    std::vector<std::uint8_t> buffer;
    db::ChunkView view;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        ASSERT_TRUE(store->read(refs[i], chunks[i].id, buffer, view)) << i;
        EXPECT_EQ(view.text, chunks[i].text);
        EXPECT_EQ(view.chunk_index, chunks[i].chunk_index);
        // Compares presence only; the location's content is compared after the store is reopened
        // below.
        EXPECT_EQ(view.source_location.has_value(), chunks[i].source_location.has_value());
    }
    EXPECT_FALSE(store->read(refs[0], chunks[1].id, buffer, view));  // another chunk's record
    // A reference that starts one byte late must be refused, not decoded into a shifted text.
    EXPECT_FALSE(store->read({refs[0].offset + 1, refs[0].length}, chunks[0].id, buffer, view));

    // Opened again under its id it holds its records; under another, or by
    // a reader, it is a new store or none.
    const TextStoreId id = store->id();
    store.reset();
    // The last argument decides what happens when no store with this id is there: with false the
    // call succeeds but holds null, with true it creates a new store under a new id.
    auto again = ChunkTextStore::open(path, test::test_key(), id, false).value();
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->read(refs[1], chunks[1].id, buffer, view));
    EXPECT_EQ(*view.source_location, *chunks[1].source_location);
    TextStoreId other = id;
    // One flipped bit is enough to make a different id.
    other[0] ^= 1;
    EXPECT_FALSE(ChunkTextStore::open(path, test::test_key(), other, false).value());
    auto fresh = ChunkTextStore::open(path, test::test_key(), other, true).value();
    EXPECT_NE(fresh->id(), id);
    EXPECT_FALSE(fresh->read(refs[1], chunks[1].id, buffer, view));
    // The reader that opened the old store still reads it.
    EXPECT_TRUE(again->read(refs[2], chunks[2].id, buffer, view));
}

TEST(ChunkTextStore, ACopyHoldsTheLiveRecordsAndACutFileReadsNothing) {
    test::TempDir dir;
    const auto path = dir.path() / "chunk_texts.bin";
    auto store = ChunkTextStore::open(path, test::test_key(), std::nullopt, true).value();
    const auto chunks = rows();
    const std::vector<TextRef> refs = store->append(views_of(chunks)).value();
    // The references are out of file order, leave out refs[1] and include an empty one. The result
    // keeps these positions, so moved[0] belongs to refs[2], and the empty reference stays empty.
    const std::vector<TextRef> live = {refs[2], TextRef{}, refs[0]};
    auto [copy, moved] = store->copy_live(live).value();
    ASSERT_EQ(moved.size(), 3u);
    EXPECT_EQ(moved[1].length, 0u);
    EXPECT_LT(copy->size(), store->size());
    std::vector<std::uint8_t> buffer;
    db::ChunkView view;
    ASSERT_TRUE(copy->read(moved[0], chunks[2].id, buffer, view));
    ASSERT_TRUE(copy->read(moved[2], chunks[0].id, buffer, view));
    EXPECT_EQ(view.text, chunks[0].text);

    // A crash that cut the file's end loses only the records there.
    const TextStoreId id = copy->id();
    copy.reset();
    store.reset();
    // The copy now stands at the same path, which is why it opens under the copy's id. Its records
    // lie in the order of live, so losing the last 5 bytes damages moved[2], the record of
    // chunks[0], and leaves moved[0] whole.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 5);
    auto cut = ChunkTextStore::open(path, test::test_key(), id, false).value();
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->read(moved[0], chunks[2].id, buffer, view));
    EXPECT_FALSE(cut->read(moved[2], chunks[0].id, buffer, view));
    // Under another key nothing reads.
    auto foreign = ChunkTextStore::open(path, test::other_test_key(), id, false).value();
    // Opening with the wrong key still gives a store; the refusal comes at the read. The same
    // record was read above with the right key, so the key alone makes the difference.
    EXPECT_FALSE(foreign->read(moved[0], chunks[2].id, buffer, view));
}

}  // namespace
}  // namespace app_lib::search
