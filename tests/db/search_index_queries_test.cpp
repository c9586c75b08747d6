/*
 * Checks the log of file changes that a search index reads. Storing, rewriting, renaming or
 * deleting a file raises a generation number, and a read after a given generation returns the ids
 * of the files changed since, with the rows and chunks that still exist. The tests therefore note
 * a generation, change the database and then ask what came after it, and this order gives each
 * check its meaning. They also cut the log up to a saved generation and read chunks by id.
 */
#include "db/search_index_queries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/indexing_queries.h"
#include "support/db_test_database.h"

namespace app_lib::db {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class SearchIndexLog : public ::testing::Test {
  protected:
    // Stores one file whose chunks are numbered from 0 in the order given, and returns its id. A
    // failure is recorded and gives 0, because gtest's fatal assertions cannot be used in a
    // function that returns a value.
    std::int64_t store(std::string_view path, std::vector<std::string_view> texts) {
        std::vector<ChunkRow> chunks;
        for (std::size_t i = 0; i < texts.size(); ++i)
            chunks.push_back(test::make_chunk(static_cast<std::int64_t>(i), texts[i]));
        auto stored = db().store_file_with_chunks(test::make_file(path), chunks);
        EXPECT_TRUE(stored) << stored.error().message();
        return stored ? stored->file_id : 0;
    }
    std::uint64_t generation() { return read_search_index_state(db()).value().generation; }
    // The limit of 100 files is far above what a test here changes, so the list is complete.
    std::vector<std::int64_t> changed_after(std::uint64_t generation) {
        return read_search_index_changes(db(), generation, 100).value().file_ids;
    }
    Database& db() { return *database.db; }

    test::TestDatabase database;
};

TEST_F(SearchIndexLog, EveryChangeASearchSeesIsLoggedAndNoOther) {
    // A new database starts at generation 0, which is why asking for changes after 0 means the
    // whole log.
    const SearchIndexState fresh = read_search_index_state(db()).value();
    EXPECT_EQ(fresh.generation, 0u);
    EXPECT_EQ(fresh.identity.size(), 32u);

    const std::int64_t a = store("/d/a.txt", {"alpha one", "alpha two"});
    const std::uint64_t after_a = generation();
    EXPECT_GT(after_a, 0u);
    // The file has two chunks but is listed once: the ids name files, not single changes.
    EXPECT_THAT(changed_after(0), ElementsAre(a));

    // What no search reads changes nothing in the log.
    ASSERT_TRUE(set_content_hashes(db(), std::vector<FileContentHash>{{a, "hash"}}));
    ASSERT_TRUE(db().set_summary_status(a, "done"));
    EXPECT_EQ(generation(), after_a);

    // A text rewritten in place, a rename, a re-index under a new row, a removal.
    test::exec_sql(db(),
                   "UPDATE chunks SET text = 'alpha three' WHERE file_id = " + std::to_string(a));
    // The text was changed by plain SQL, so logging does not depend on the change going through
    // the store call.
    EXPECT_THAT(changed_after(after_a), ElementsAre(a));
    // The generation is taken again before each change, so that each check sees that change alone.
    const std::uint64_t rewritten = generation();
    ASSERT_TRUE(db().set_file_path(a, "/d/renamed.txt", "renamed.txt"));
    EXPECT_THAT(changed_after(rewritten), ElementsAre(a));
    const std::uint64_t renamed = generation();
    const std::int64_t again = store("/d/renamed.txt", {"alpha four"});
    // Storing under an existing path makes a new row. The old id is listed because its row went,
    // the new one because its row came.
    EXPECT_THAT(changed_after(renamed), ElementsAre(a, again));
    const std::uint64_t stored_again = generation();
    ASSERT_TRUE(db().delete_file_by_path("/d/renamed.txt"));
    // A deleted file is still named by its id, which lets a reader drop what it holds for it.
    EXPECT_THAT(changed_after(stored_again), ElementsAre(again));
}

TEST_F(SearchIndexLog, ChangesComeWithTheRowsAndChunksStoredNow) {
    const std::int64_t a = store("/d/a.txt", {"alpha"});
    // Taken after the first file was stored, so that file can appear below only because of its
    // deletion.
    const std::uint64_t before = generation();
    const std::int64_t b = store("/d/b.txt", {"beta one", "beta two"});
    ASSERT_TRUE(db().delete_file_by_path("/d/a.txt"));
    const SearchIndexChanges changes = read_search_index_changes(db(), before, 10).value();
    EXPECT_EQ(changes.state.generation, generation());
    // The first file comes first although it was deleted after the second was stored, so the ids
    // within one read do not follow the order of the changes.
    EXPECT_THAT(changes.file_ids, ElementsAre(a, b));
    ASSERT_EQ(changes.files.size(), 1u);  // a is gone
    EXPECT_EQ(changes.files[0].id, b);
    // Only the second file still has chunks to return; they come in the order of their ids.
    ASSERT_EQ(changes.chunks.size(), 2u);
    EXPECT_EQ(changes.chunks[0].text, "beta one");
    EXPECT_LT(changes.chunks[0].id, changes.chunks[1].id);
}

// A long log is taken in steps of a few files each, in the log's order, and
// every change is reached: a file changed again later comes again.
TEST_F(SearchIndexLog, ChangesAreReadInStepsOfAtMostTheFilesAsked) {
    const std::int64_t a = store("/d/a.txt", {"alpha"});
    const std::int64_t b = store("/d/b.txt", {"beta"});
    test::exec_sql(db(),
                   "UPDATE chunks SET text = 'alpha again' WHERE file_id = " + std::to_string(a));
    const std::int64_t c = store("/d/c.txt", {"gamma"});
    std::vector<std::int64_t> steps;
    std::vector<std::string> texts;
    // Each pass starts where the last one ended and reads one file. The four changes are a, b, a
    // again and c, so it takes four steps to reach the current generation.
    for (std::uint64_t through = 0; through < generation();) {
        const SearchIndexChanges step = read_search_index_changes(db(), through, 1).value();
        ASSERT_EQ(step.file_ids.size(), 1u);
        // Without progress the loop would ask for the same step for ever.
        ASSERT_GT(step.through, through);
        steps.push_back(step.file_ids[0]);
        for (const ChunkRow& chunk : step.chunks) texts.push_back(chunk.text);
        through = step.through;
    }
    EXPECT_THAT(steps, ElementsAre(a, b, a, c));
    // Each step reads the file as stored now.
    EXPECT_THAT(texts, ElementsAre("alpha again", "beta", "alpha again", "gamma"));
}

TEST_F(SearchIndexLog, TheLogIsCutUpToASavedGenerationAndGenerationsGoOn) {
    store("/d/a.txt", {"alpha"});
    const std::uint64_t saved = generation();
    const std::int64_t b = store("/d/b.txt", {"beta"});
    // The cut includes the saved generation itself: the entry for the first file goes and the one
    // for the second stays.
    ASSERT_TRUE(prune_search_index_changes(db(), saved));
    const SearchIndexState state = read_search_index_state(db()).value();
    EXPECT_EQ(state.pruned_through, saved);
    EXPECT_THAT(changed_after(saved), ElementsAre(b));
    ASSERT_TRUE(prune_search_index_changes(db(), generation()));
    // Asking from 0 after a full cut finds nothing, although both files are still stored. A reader
    // that is behind the cut can tell so from pruned_through.
    EXPECT_THAT(changed_after(0), IsEmpty());
    // Ids are never taken again: the generation only grows.
    const std::uint64_t cut = generation();
    // The log is empty now, so this shows that numbering does not start again from what is left in
    // it.
    store("/d/c.txt", {"gamma"});
    EXPECT_GT(generation(), cut);
}

TEST_F(SearchIndexLog, ChunksAreReadByIdInTheOrderAsked) {
    store("/d/a.txt", {"alpha", "beta", "gamma"});
    auto chunks = db().list_all_chunks().value();
    // Only one file is stored, so this gives a location to a single chunk, "beta".
    test::exec_sql(db(),
                   "UPDATE chunks SET source_location = '{\"type\":\"page\",\"value\":2}' "
                   "WHERE chunk_index = 1");
    std::vector<std::string> texts;
    std::vector<bool> located;
    // Asks for the third chunk, an id that does not exist and the second chunk. The unknown id is
    // passed over without an error, and the rest keep the order asked, not that of the table.
    const std::vector<std::int64_t> ids = {chunks[2].id, 999, chunks[1].id};
    ASSERT_TRUE(read_chunks(db(), ids, [&](const ChunkView& chunk) {
        texts.emplace_back(chunk.text);
        located.push_back(chunk.source_location.has_value());
    }));
    EXPECT_THAT(texts, ElementsAre("gamma", "beta"));
    EXPECT_THAT(located, ElementsAre(false, true));
    std::vector<std::string> after;
    // The start id itself is left out and the limit is 1, so of "beta" and "gamma" only the first
    // is read.
    ASSERT_TRUE(read_chunks_after(db(), chunks[0].id, 1,
                                  [&](const ChunkView& chunk) { after.emplace_back(chunk.text); }));
    EXPECT_THAT(after, ElementsAre("beta"));
}

}  // namespace
}  // namespace app_lib::db
