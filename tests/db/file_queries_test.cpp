// Queries of files and chunks: writes, lookups, duplicates, summary counts and
// the folder prefix rule.
#include <gtest/gtest.h>

#include "db/database.h"
#include "db/folder_prefix.h"
#include "support/db_test_database.h"

namespace app_lib::db {
namespace {

using test::make_chunk;
using test::make_file;

// The order of the two members matters: db is a reference bound to the object t.db points at, so t
// has to be constructed first. GoogleTest builds a new fixture object for each test, so rows
// stored in one test are not seen by the next.
struct FileQueries : testing::Test {
    test::TestDatabase t;
    Database& db = *t.db;

    std::int64_t add(FileRow file) { return test::store_file(db, file).value(); }
};

TEST_F(FileQueries, StoringRoundTripsEveryFieldAndNulls) {
    // Path and extension keep their upper case here, so the whole-row comparison below fails if
    // storing folds the case of either.
    FileRow file = make_file("/d/Report.PDF", "PDF");
    file.content_hash = "abc";
    file.metadata_json = R"({"type":"pdf"})";
    file.size_bytes = 1234;
    file.chunk_count = 3;
    // The database chooses the id, so it is copied into the expected row before the whole rows are
    // compared.
    file.id = add(file);
    EXPECT_EQ(db.get_file_by_path("/d/Report.PDF").value(), file);
    EXPECT_EQ(db.get_file_by_id(file.id).value(), file);
    // Path lookups are exact: case matters.
    EXPECT_EQ(db.get_file_by_path("/d/report.pdf").value(), std::nullopt);
    // The table holds one row, so id + 100 is free. A missing row comes back as a successful
    // result holding nullopt, not as an error.
    EXPECT_EQ(db.get_file_by_id(file.id + 100).value(), std::nullopt);

    // Raw SQL goes round the store call, because a FileRow would supply a value for the columns
    // this row leaves out.
    test::exec_sql(
        db, "INSERT INTO files (path, filename, indexed_at) VALUES ('/d/bare', 'bare', 'i')");
    // The first value() unwraps the query result and the second unwraps the optional row.
    auto bare = db.get_file_by_path("/d/bare").value().value();
    EXPECT_EQ(bare.extension, "");
    EXPECT_EQ(bare.size_bytes, 0);
    EXPECT_EQ(bare.modified_at, "");
    // The hash and the metadata stay nullopt, so callers can tell "not set" from an empty text,
    // which extension and modified_at cannot express.
    EXPECT_EQ(bare.content_hash, std::nullopt);
    EXPECT_EQ(bare.chunk_count, 0);
    EXPECT_EQ(bare.metadata_json, std::nullopt);
}

TEST_F(FileQueries, StoringAnExistingPathGivesANewIdAndDropsTheOldChunks) {
    // The first version carries a chunk so that there is something to drop when the path is stored
    // again.
    std::int64_t first =
        db.store_file_with_chunks(make_file("/d/a.txt"), std::vector{make_chunk(0, "old")})
            .value()
            .file_id;
    std::int64_t second = add(make_file("/d/a.txt"));
    // Once its row is deleted, a plain SQLite rowid can be handed out again. A greater id shows
    // that the old one is not reused, so a caller still holding it finds nothing instead of the
    // new row.
    EXPECT_GT(second, first);
    EXPECT_EQ(db.get_file_by_id(first).value(), std::nullopt);
    EXPECT_TRUE(db.get_chunks_for_file(first).value().empty());
    EXPECT_EQ(db.list_all_files().value().size(), 1u);
}

TEST_F(FileQueries, StoresAFileWithItsChunksInOneStep) {
    // A version with a stale chunk goes in first, so the store under test has to replace content
    // as well as insert it.
    std::int64_t old_id =
        db.store_file_with_chunks(make_file("/d/a.txt"), std::vector{make_chunk(0, "stale")})
            .value()
            .file_id;

    // This chunk sets the optional columns and the other leaves them as make_chunk gives them, so
    // the comparison below covers both forms.
    ChunkRow located = make_chunk(1, "second");
    located.token_count = 5;
    located.source_location = "page:2";
    std::vector<ChunkRow> chunks = {make_chunk(0, "first"), located};
    auto stored = db.store_file_with_chunks(make_file("/d/a.txt"), chunks);
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_GT(stored->file_id, old_id);
    ASSERT_EQ(stored->chunk_ids.size(), 2u);

    auto read = db.get_chunks_for_file(stored->file_id).value();
    ASSERT_EQ(read.size(), 2u);
    // Ids are filled in by position. That works because the chunks were given in index order:
    // chunk_ids follows the order of the input, while the rows read back follow chunk_index, and
    // here the two agree.
    for (std::size_t i = 0; i < read.size(); ++i) {
        chunks[i].id = stored->chunk_ids[i];
        chunks[i].file_id = stored->file_id;
        EXPECT_EQ(read[i], chunks[i]);
    }
    // Counting over all files gives 2 and not 3, so the stale chunk is gone from the table and not
    // merely unreachable through the new file id.
    EXPECT_EQ(db.list_all_chunks().value().size(), 2u);
}

// A failure part way leaves the file as it was: its old row and old chunks.
TEST_F(FileQueries, StoringAFileIsAllOrNothing) {
    auto first =
        db.store_file_with_chunks(make_file("/d/a.txt"), std::vector{make_chunk(0, "kept")});
    // This has to stop the test on failure, because first is dereferenced further down.
    ASSERT_TRUE(first);
    // A trigger makes the second chunk insert fail, as a full disk would.
    test::exec_sql(db,
                   "CREATE TRIGGER refuse BEFORE INSERT ON chunks WHEN NEW.text = 'boom' "
                   "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    // The new hash makes a half-applied write visible: if the file row were replaced and not
    // restored, the hash read back would be "new" and not nullopt.
    FileRow changed = make_file("/d/a.txt");
    changed.content_hash = "new";
    // Chunk 0 passes the trigger and chunk 1 does not, so the failure comes after part of the work
    // can already be done.
    auto failed = db.store_file_with_chunks(
        changed, std::vector{make_chunk(0, "fine"), make_chunk(1, "boom")});
    ASSERT_FALSE(failed);
    // RAISE(ABORT) undoes the failing statement alone and leaves earlier changes of the
    // transaction in place. The old state below therefore depends on the store call rolling back
    // the whole transaction. The trigger's text reaches the caller unchanged.
    EXPECT_EQ(failed.error().message(), "disk full");

    auto file = db.get_file_by_path("/d/a.txt").value().value();
    // The same id shows that the old row itself survived; a row written again under the same path
    // would carry a new id.
    EXPECT_EQ(file.id, first->file_id);
    EXPECT_EQ(file.content_hash, std::nullopt);
    auto chunks = db.get_chunks_for_file(file.id).value();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].text, "kept");
}

TEST_F(FileQueries, ChunksReadInTheirOrderAndGoWithTheirFile) {
    std::int64_t id = add(make_file("/d/a.txt"));
    // A file without chunks gives an empty list, not an error.
    EXPECT_TRUE(db.get_chunks_for_file(id).value().empty());
    // The chunks go in as 2, 0, 1, so neither insertion order nor row id order would pass: sorting
    // by chunk_index is what puts 0 first and 2 last.
    id = db.store_file_with_chunks(
               make_file("/d/a.txt"),
               std::vector{make_chunk(2, "c2"), make_chunk(0, "c0"), make_chunk(1, "c1")})
             .value()
             .file_id;
    auto chunks = db.get_chunks_for_file(id).value();
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].chunk_index, 0);
    EXPECT_EQ(chunks[2].chunk_index, 2);

    ASSERT_TRUE(db.delete_file_by_path("/d/a.txt"));
    EXPECT_TRUE(db.list_all_chunks().value().empty());
    // Deleting a path that has no row succeeds, so callers need not look it up first.
    EXPECT_TRUE(db.delete_file_by_path("/d/never"));
}

TEST_F(FileQueries, UpdatesSummaryStatus) {
    std::int64_t id = add(make_file("/d/a.txt"));
    ASSERT_TRUE(db.set_summary_status(id, "failed"));
    EXPECT_EQ(db.count_files_needing_summary().value(), 0u);
    // An id without a row updates nothing and is still a success.
    EXPECT_TRUE(db.set_summary_status(id + 50, "failed"));
}

TEST_F(FileQueries, FindsDuplicateGroupsLargestFirstEarliestIndexedFirst) {
    // The dates of the "aaa" files are out of path order, so sorting by path or by insertion would
    // fail. "ccc" has one file and so forms no group, and the two files without a hash must not be
    // taken as duplicates of each other.
    for (auto [path, hash, indexed] :
         std::vector<std::tuple<std::string, std::optional<std::string>, std::string>>{
             {"/d/1", "aaa", "2026-01-03T00:00:00+00:00"},
             {"/d/2", "aaa", "2026-01-01T00:00:00+00:00"},
             {"/d/3", "aaa", "2026-01-02T00:00:00+00:00"},
             {"/d/4", "bbb", "2026-01-01T00:00:00+00:00"},
             {"/d/5", "bbb", "2026-01-02T00:00:00+00:00"},
             {"/d/6", "ccc", "2026-01-01T00:00:00+00:00"},
             {"/d/7", std::nullopt, "2026-01-01T00:00:00+00:00"},
             {"/d/8", std::nullopt, "2026-01-01T00:00:00+00:00"},
         }) {
        FileRow file = make_file(path, "txt", indexed);
        file.content_hash = hash;
        add(file);
    }
    auto groups = db.find_exact_duplicates().value();
    // Of the three hashes just "aaa" and "bbb" occur more than once; a group for "ccc" or for the
    // NULL hashes would make this 3 or 4.
    ASSERT_EQ(groups.size(), 2u);
    std::vector<std::string> first;
    for (const auto& file : groups[0]) first.push_back(file.path);
    // /d/2 was indexed on the 1st, /d/3 on the 2nd and /d/1 on the 3rd. The group with three files
    // comes before the one with two.
    EXPECT_EQ(first, (std::vector<std::string>{"/d/2", "/d/3", "/d/1"}));
    EXPECT_EQ(groups[1].size(), 2u);
    EXPECT_EQ(groups[1][0].path, "/d/4");
}

// The whole-index and folder counts hold exactly the files the summary worker
// can choose, whatever the case of their extension.
TEST_F(FileQueries, SummaryCountsShareOneCaseInsensitiveExtensionList) {
    // One row of the table below: the columns that decide whether a file is counted, with nullopt
    // standing for SQL NULL.
    struct Case {
        std::string path;
        std::string extension;
        std::int64_t chunk_count;
        std::optional<std::string> metadata;
        std::optional<std::string> status;  // NULL when absent
    };
    const std::vector<Case> files = {
        {"/d/a.PDF", "PDF", 2, std::nullopt, "none"},         // upper case counts
        {"/d/b.doc", "doc", 2, R"({"type":"doc"})", "none"},  // no summary key
        {"/d/c.ini", "ini", 2, std::nullopt, "none"},
        {"/d/d.txt", "txt", 2, std::nullopt, std::nullopt},     // NULL status is "none"
        {"/d/i.png", "png", 2, std::nullopt, "none"},           // not summarised: never
        {"/d/e.txt", "txt", 0, std::nullopt, "none"},           // no chunks: never
        {"/d/f.txt", "txt", 2, std::nullopt, "failed"},         // failed: never
        {"/d/g.md", "md", 2, R"({"summary":"done"})", "done"},  // summarized
        {"/other/h.txt", "txt", 2, std::nullopt, "none"},       // another folder
    };
    for (const auto& c : files) {
        FileRow file = make_file(c.path, c.extension);
        file.chunk_count = c.chunk_count;
        file.metadata_json = c.metadata;
        std::int64_t id = add(file);
        // The status is written with bound SQL because a nullopt then becomes NULL, which the row
        // for /d/d.txt needs. The connection is taken after add has finished and given up at the
        // end of each round.
        auto connection = db.connection();
        ASSERT_TRUE(
            (*connection)
                ->execute("UPDATE files SET summary_status = ? WHERE id = ?", c.status, id));
    }
    // Nine files less four: the png, the file without chunks, the failed one and the summarized
    // one.
    EXPECT_EQ(db.count_files_needing_summary().value(), 5u);  // a, b, c, d, h
    EXPECT_EQ(db.count_summarized_files().value(), 1u);
    // The same rule with the folder prefix added, which drops /other/h.txt from the five.
    EXPECT_EQ(db.count_folder_files_needing_summary("/d").value(), 4u);  // a, b, c, d
}

TEST_F(FileQueries, MalformedMetadataFailsTheSummaryCount) {
    FileRow file = make_file("/d/a.txt");
    // Storing does not check the metadata, so broken text reaches the table and first matters when
    // a query parses it.
    file.metadata_json = "{not json";
    add(file);
    auto count = db.count_files_needing_summary();
    // One broken row makes the whole count fail with the JSON error; the row is neither skipped
    // nor counted as lacking a summary.
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error().message(), "malformed JSON");
}

TEST(FolderPathRange, EndsWithTheSeparatorAndItsSuccessor) {
    // "/" is byte 0x2F and "0" is 0x30, the next one. Paths from lower up to but not including
    // upper are therefore those that start with "/d/Docs/". "/d/Docs/a.txt" falls inside,
    // "/d/Docs.txt" sorts below because "." is 0x2E, and "/d/Docs2/c.txt" sorts above.
    auto range = folder_path_range("/d/Docs");
    EXPECT_EQ(range.lower, "/d/Docs/");
    EXPECT_EQ(range.upper, "/d/Docs0");
    // A separator already at the end is not doubled, so both spellings of a folder give the same
    // lower bound.
    EXPECT_EQ(folder_path_range("/d/Docs/").lower, "/d/Docs/");
}

// A path is under a folder when it starts with the folder path and "/", byte for byte.
TEST_F(FileQueries, FolderPrefixRuleIsExactAndLiteral) {
    // Each neighbour breaks a looser rule: Docs2 and Docs.txt a plain prefix match, docs a match
    // that ignores case, and aXb and 100x a LIKE pattern in which "_" and "%" act as wildcards.
    // "/d/Docs" itself is the folder path without anything below it.
    for (const char* path :
         {"/d/Docs/a.txt", "/d/Docs/sub/b.txt", "/d/Docs2/c.txt", "/d/docs/d.txt", "/d/Docs",
          "/d/Docs.txt", "/d/a_b/e.txt", "/d/aXb/f.txt", "/d/100%/g.txt", "/d/100x/h.txt"}) {
        FileRow file = make_file(path);
        // The hash is derived from the path, so the lambda below can check that each path is
        // returned with its own hash.
        file.content_hash = std::string("h:") + path;
        add(file);
    }
    auto paths_under = [&](std::string_view folder) {
        auto hashes = db.list_file_hashes_under(folder).value();
        std::vector<std::string> paths;
        for (const auto& [path, hash] : hashes) {
            EXPECT_EQ(hash, "h:" + path);
            paths.push_back(path);
        }
        // Sorting keeps the expectations independent of the order in which the query returns its
        // rows.
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    const std::vector<std::string> docs = {"/d/Docs/a.txt", "/d/Docs/sub/b.txt"};
    EXPECT_EQ(paths_under("/d/Docs"), docs);
    EXPECT_EQ(paths_under("/d/Docs/"), docs);
    EXPECT_EQ(paths_under("/d/docs"), std::vector<std::string>{"/d/docs/d.txt"});
    EXPECT_EQ(paths_under("/d/a_b"), std::vector<std::string>{"/d/a_b/e.txt"});
    EXPECT_EQ(paths_under("/d/100%"), std::vector<std::string>{"/d/100%/g.txt"});
    EXPECT_EQ(paths_under("/d/nothing"), std::vector<std::string>{});
    EXPECT_EQ(paths_under(""), std::vector<std::string>{});  // not "/", which holds all

    auto ids = db.list_file_ids_under("/d/Docs").value();
    EXPECT_EQ(ids.size(), 2u);
    // The id list and the breakdown have to follow the same prefix rule. Both files share one
    // extension and form one entry of 2; letting in /d/Docs2/c.txt would make it 3.
    auto breakdown = db.count_folder_files_by_extension("/d/Docs").value();
    ASSERT_EQ(breakdown.size(), 1u);
    EXPECT_EQ(breakdown[0].cnt, 2);
}

}  // namespace
}  // namespace app_lib::db
