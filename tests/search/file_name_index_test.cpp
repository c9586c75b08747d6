/*
 * Indexes small made-up sets of file rows and checks that looking up terms, texts and candidates
 * gives the answers worked out by hand or by a slower full pass. Rows from files_at or
 * generated_files go through snapshot_of into SnapshotFiles, whose all() feeds the FileNameIndex
 * that the tests query. Files are named by their position in the snapshot, counted from 0, while
 * row ids start at 1. The random data comes from fixed seeds, so a failure repeats on the next
 * run.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "search/file_name_index.h"
#include "search/file_name_scoring.h"
#include "search/substring_search.h"
#include "support/db_test_database.h"

namespace app_lib::search {
namespace {

using Positions = std::vector<std::uint32_t>;

// Both callers pass a local vector that is gone once they return, so the snapshot must not keep
// references into rows.
SnapshotFiles snapshot_of(const std::vector<db::FileRow>& rows) {
    return SnapshotFiles(std::vector<SnapshotFile>(rows.begin(), rows.end()));
}

SnapshotFiles files_at(std::initializer_list<const char*> paths) {
    std::vector<db::FileRow> files;
    for (const std::string_view path : paths) {
        files.push_back(test::make_file(path));
        // Read after push_back, so size() is already 1 for the first row: the id is the position
        // plus one.
        files.back().id = static_cast<std::int64_t>(files.size());
        // Without a slash or backslash find_last_of gives npos, and npos + 1 wraps to 0, so the
        // whole path becomes the name.
        files.back().filename = path.substr(path.find_last_of("/\\") + 1);
    }
    return snapshot_of(files);
}

// The set is sized by the file count because positions run below it; ascending() lets the tests
// compare with a plain sorted list.
Positions holding(const FileNameIndex& index, std::string_view text) {
    FilePositions positions(index.file_count());
    index.add_files_holding(text, positions);
    return positions.ascending();
}

TEST(FileNameIndex, KeepsEachFilesNameSideAndFindsItsTermsAndTexts) {
    const auto files = files_at({"/home/Docs/Report_Q3.docx", "C:\\Work\\Docs\\q3-report.pdf",
                                 "/home/Docs/Réunion.txt", "/tmp/notes"});
    const FileNameIndex index(files.all());
    ASSERT_EQ(index.file_count(), 4u);

    const FileNameView second = index.file(1);
    EXPECT_EQ(second.lowered_name, "q3-report.pdf");
    EXPECT_EQ(second.lowered_path, "c:/work/docs/q3-report.pdf");
    std::vector<std::string_view> terms;
    for (const std::uint32_t id : second.terms) terms.push_back(index.term(id));
    // The name splits at the hyphen and between letter and digit; the extension pdf gives no term.
    EXPECT_EQ(terms, (std::vector<std::string_view>{"q", "3", "report"}));

    const auto report = index.find_term("report");
    ASSERT_TRUE(report);
    EXPECT_EQ(
        Positions(index.files_with_term(*report).begin(), index.files_with_term(*report).end()),
        (Positions{0, 1}));
    EXPECT_FALSE(index.find_term("repor"));
    EXPECT_EQ(index.term_points(*index.find_term("réunion")), U"réunion");
    // A plain e stands in report and in notes; the é of réunion is another code point and does not
    // count.
    EXPECT_EQ(index.terms_holding("e").size(), 2u);  // report, réunion
    EXPECT_EQ(index.terms_of_length(7).size(), 1u);  // réunion, 7 code points in 8 bytes

    // Names, the last part of paths that is not the name, and shared folders.
    EXPECT_EQ(holding(index, "docs"), (Positions{0, 1, 2}));
    EXPECT_EQ(holding(index, "réu"), (Positions{2}));
    EXPECT_EQ(holding(index, "notes"), (Positions{3}));
    EXPECT_EQ(holding(index, "c:"), (Positions{1}));
    EXPECT_EQ(holding(index, "absent"), Positions{});
}

TEST(FileNameIndex, EmptySnapshotHasNothingToFind) {
    const FileNameIndex index;
    EXPECT_EQ(index.file_count(), 0u);
    EXPECT_FALSE(index.find_term("a"));
    EXPECT_TRUE(index.terms_holding("abc").empty());
    EXPECT_TRUE(index.terms_of_length(3).empty());
    EXPECT_EQ(holding(index, "abc"), Positions{});
    // The query has a usable term, so the empty result comes from the index having no files.
    EXPECT_TRUE(file_name_candidates(file_name_query("report"), index).empty());
}

TEST(FindSubstring, AgreesWithThePlainSearchAtEveryOffset) {
    std::mt19937 rng(7);
    std::string haystack;
    for (int i = 0; i < 301; ++i) haystack += "abc\0/"[rng() % 5];
    // The 41 bytes from offset 260 end exactly at byte 301, so that needle matches flush with the
    // end of the haystack. The first 33 bytes equal the whole 33-byte text, which leaves room for
    // a match at offset 0 only.
    const std::string needles[] = {"a",
                                   "ab",
                                   "abc",
                                   "cab",
                                   "ca/c",
                                   "b\0a",
                                   "aaaaaa",
                                   haystack.substr(260, 41),
                                   haystack.substr(0, 33),
                                   ""};
    for (const std::string& needle : needles) {
        // Runs to one past the longest text, so starts at and beyond the end are compared too,
        // also for the empty needle.
        for (std::size_t from = 0; from <= haystack.size() + 1; ++from) {
            for (const std::size_t length : {haystack.size(), std::size_t{40}, std::size_t{33}}) {
                // The view ends inside the haystack with no terminator there. A search that read
                // beyond it would see real bytes and could report a match that starts inside the
                // text and ends outside.
                const std::string_view text = std::string_view(haystack).substr(0, length);
                ASSERT_EQ(find_substring(text, needle, from),
                          scalar::find_substring(text, needle, from))
                    << "needle " << needle.size() << " bytes, from " << from << ", text " << length;
            }
        }
    }
}

// Names and folders built from a few words, their near misses, prefixes and
// case and script variants, so that every rule of the name scoring fires.
SnapshotFiles generated_files(std::size_t count) {
    const char* words[] = {"report", "Report",   "reports", "repotr",  "invoice", "Invoices",
                           "march",  "2024",     "q3",      "tax",     "syntax",  "ΣΟΦΙΑ",
                           "Straße", "İstanbul", "会議",    "memo",    "budget",  "budgets2",
                           "a",      "x1y2",     "notes",   "recieve", "receive", "ΟΔΟΣ"};
    const char* separators[] = {"_", "-", " ", "", "."};
    const char* folders[] = {"/home/u/Docs/", "C:\\Users\\u\\tax\\", "/srv/reports 2024/",
                             "/m/",           "/data/İstanbul/q3/",  ""};
    std::mt19937 rng(11);
    std::vector<db::FileRow> files;
    for (std::size_t i = 0; i < count; ++i) {
        std::string name;
        // One to three words. All draws share one generator, so an added or reordered rng() call
        // changes the files that follow.
        for (std::size_t w = 0, n = 1 + rng() % 3; w < n; ++w) {
            if (w) name += separators[rng() % std::size(separators)];
            name += words[rng() % std::size(words)];
        }
        const bool text_file = rng() % 4 != 0;
        if (text_file) name += ".txt";
        db::FileRow file = test::make_file(std::string(folders[rng() % std::size(folders)]) + name,
                                           text_file ? "txt" : "");
        file.id = static_cast<std::int64_t>(i + 1);
        // Set from name rather than cut from the path, because every 17th row gets a longer path
        // below while its name stays as it is.
        file.filename = name;
        // A few rows whose name is not the end of their path.
        if (i % 17 == 0) file.path += "/inner";
        files.push_back(std::move(file));
    }
    return snapshot_of(files);
}

// The channel over the candidates gives exactly what scoring every file
// gives, hit for hit and in the same order (ties included), and no file
// outside the candidates has a match.
TEST(FileNameCandidates, ChannelMatchesScoringEveryFile) {
    const SnapshotFiles files = generated_files(600);
    const FileNameIndex index(files.all());
    // The full list of positions, ascending like the candidates, stands for a candidate search
    // that leaves nothing out.
    Positions every(files.size());
    for (std::uint32_t i = 0; i < every.size(); ++i) every[i] = i;

    const char* queries[] = {"report",        "reprot",
                             "reports march", "invoice",
                             "invoices 2024", "tax",
                             "syntax",        "ta",
                             "σοφια",         "strasse",
                             "straße",        "istanbul",
                             "会議",          "budget 2024",
                             "budgets",       "memo notes q3",
                             "receive",       "x1y2",
                             "docs",          "users",
                             "the file",      "reportinvoice",
                             "report_march",  "οδος",
                             "recievemarch",  "repo",
                             "budgetary",     "reportsx",
                             "ΟΔΟΣ report",   ""};
    SearchFilters typed;
    typed.file_types = {"txt"};
    for (const char* text : queries) {
        const FileNameQuery query = file_name_query(text);
        // Found once per query, without filters or depth, so this one list must serve all six
        // combinations below. It has to be ascending for binary_search.
        const Positions candidates = file_name_candidates(query, index);
        for (std::uint32_t position : every) {
            if (match_file_name(query, index, position)) {
                EXPECT_TRUE(std::binary_search(candidates.begin(), candidates.end(), position))
                    << text << ": " << files[position].path;
            }
        }
        for (const SearchFilters& filters : {SearchFilters{}, typed}) {
            // A depth of 7 can cut through a run of equal scores, where a different order of ties
            // would show; files.size() leaves room for every file.
            for (const std::size_t depth : {std::size_t{0}, std::size_t{7}, files.size()}) {
                const auto expected =
                    best_file_name_hits(files.all(), index, query, every, filters, depth);
                const auto got =
                    best_file_name_hits(files.all(), index, query, candidates, filters, depth);
                // Ends the test on a size mismatch, since the loop reads expected at the indexes
                // of got.
                ASSERT_EQ(got.size(), expected.size()) << text << " depth " << depth;
                for (std::size_t i = 0; i < got.size(); ++i) {
                    EXPECT_EQ(got[i].record.file_id, expected[i].record.file_id) << text;
                    EXPECT_EQ(got[i].record.score, expected[i].record.score) << text;
                    EXPECT_EQ(got[i].coverage, expected[i].coverage) << text;
                }
            }
        }
    }
}

}  // namespace
}  // namespace app_lib::search
