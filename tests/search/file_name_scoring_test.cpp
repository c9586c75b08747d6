/*
 * Matches one query against one file's name and folders and checks the score, the coverage and the
 * weight the hit gets in fusion. file_at makes a row from a path; score_file_name indexes that row
 * alone, runs match_file_name and turns a match into a hit. name_hit adds the parsing of the
 * query, and name_score keeps just the score. An empty optional passes through these helpers
 * unchanged and means no match.
 */
#include <gtest/gtest.h>

#include "search/file_name_scoring.h"

namespace app_lib::search {
namespace {

db::FileRow file_at(std::string path) {
    db::FileRow file;
    file.id = 9;
    file.path = path;
    const std::size_t cut = path.find_last_of("/\\");
    file.filename = cut == std::string::npos ? path : path.substr(cut + 1);
    return file;
}

// The hit of one file, in an index of that file alone.
std::optional<FileNameHit> score_file_name(const FileNameQuery& query, const db::FileRow& file) {
    const SnapshotFile view(file);
    // The index spans the single view, so the file's position is 0. The view is declared first and
    // so outlives the index.
    const FileNameIndex index({&view, 1});
    const auto match = match_file_name(query, index, 0);
    if (!match) return std::nullopt;
    return file_name_hit(file, *match);
}

std::optional<FileNameHit> name_hit(std::string_view query, std::string path,
                                    std::vector<std::string> answered_words = {}) {
    const db::FileRow file = file_at(std::move(path));
    return score_file_name(file_name_query(query, answered_words), file);
}

std::optional<double> name_score(std::string_view query, std::string path) {
    const auto hit = name_hit(query, std::move(path));
    if (!hit) return std::nullopt;
    return hit->record.score;
}

// In Report2Final the breaks fall from letter to digit and from digit to letter. Only the last
// extension is dropped, so archive.tar.gz keeps tar. A run of capitals as in README stays one
// term, and ÉtéMusik shows that case changes and lowering are not limited to ASCII.
TEST(FileNameTerms, SplitsAtSeparatorsCaseAndDigitChanges) {
    EXPECT_EQ(file_name_terms("IMG_42_Report2Final.pdf"),
              (std::vector<std::string>{"img", "42", "report", "2", "final"}));
    EXPECT_EQ(file_name_terms("archive.tar.gz"), (std::vector<std::string>{"archive", "tar"}));
    EXPECT_EQ(file_name_terms("ÉtéMusik"), (std::vector<std::string>{"été", "musik"}));
    EXPECT_EQ(file_name_terms("README"), (std::vector<std::string>{"readme"}));
}

TEST(ScoreFileName, ScoresNamesAndFallsBackToWholeWordFolders) {
    struct Case {
        const char* query;
        const char* path;
        std::optional<double> score;
    };
    // For budget 2024 both words are in the name, which gives 50; for quarterly report one of two
    // is, which gives 25. The misspelt recieve still finds receive, but for 9. A folder match is
    // worth 2, even when both words of tax old are folders, and ta is not enough to match the
    // folder tax.
    const Case cases[] = {
        {"budget 2024", "/d/Budget 2024 final.xlsx", 50.0},
        {"quarterly report", "/d/Report_Q3.docx", 25.0},
        {"invoices march", "/d/invoice-march.pdf", 25.0},
        {"recieve", "/d/receive_form.pdf", 9.0},
        {"alpha beta gamma", "/d/alpha_beta.txt", 49.0},
        {"alpha zzzz gamma", "/d/alpha.txt", 25.0},
        {"tax", "C:\\Docs\\tax\\2023\\scan.pdf", 2.0},
        {"ta", "C:\\Docs\\tax\\2023\\scan.pdf", std::nullopt},
        {"tax", "/d/syntax/scan.pdf", std::nullopt},
        {"tax old", "/tax/old/scan.pdf", 2.0},
        {"docs", "/home/mydocs2/scan.pdf", 2.0},
        {"nothing", "/d/scan.pdf", std::nullopt},
        {"", "/d/scan.pdf", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " / " + c.path);
        const auto score = name_score(c.query, c.path);
        ASSERT_EQ(score.has_value(), c.score.has_value());
        if (score) {
            EXPECT_NEAR(*score, *c.score, 1e-9);
        }
    }
}

// Words every question holds ("to", "the", "file") and one- or two-letter
// terms never make a name or folder match; scripts without spaces keep their
// short words.
TEST(ScoreFileName, StopWordsAndShortTermsNeverMatch) {
    struct Case {
        const char* query;
        const char* path;
        std::optional<double> score;
        double coverage;
    };
    // Coverage is the share of the query's content words that matched. The question about the
    // printer leaves set and printer, and Set Me Free.ogg holds one of them, hence 0.5. The word
    // der drops out as well, so mietvertrag alone makes 1.0. Rows without a score carry a coverage
    // of 0 that is not read.
    const Case cases[] = {
        {"how to set up the printer", "/m/Walking to the Sea.ogg", std::nullopt, 0},
        {"to", "/m/Walking to the Sea.ogg", std::nullopt, 0},
        {"the file", "/m/The File Cabinet Blues.flac", std::nullopt, 0},
        {"my up", "/home/my/up/notes.txt", std::nullopt, 0},
        {"walking to the sea", "/m/Walking to the Sea.ogg", 50.0, 1.0},
        {"how to set up the printer", "/m/Set Me Free.ogg", 25.0, 0.5},
        {"der mietvertrag", "/d/Mietvertrag.pdf", 25.0, 1.0},
        {"会議", "/n/会議メモ.txt", 50.0, 1.0},
        {"the printer", "/d/printers/setup/scan.pdf", 2.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " / " + c.path);
        const auto hit = name_hit(c.query, c.path);
        ASSERT_EQ(hit.has_value(), c.score.has_value());
        if (hit) {
            EXPECT_NEAR(hit->record.score, *c.score, 1e-9);
            EXPECT_NEAR(hit->coverage, c.coverage, 1e-9);
        }
    }
}

// The file types a search is held to answer their type words, so a name
// need not hold them: "birthday video" restricted to videos is a whole match
// for "Birthday party.mp4", and "music" alone matches no song by its folder.
TEST(ScoreFileName, TypeWordsTheFileTypesAnswerAreNotAskedOfTheName) {
    const auto video = name_hit("birthday video", "/v/Birthday party.mp4", {"video"});
    ASSERT_TRUE(video);
    EXPECT_DOUBLE_EQ(video->coverage, 1.0);
    EXPECT_DOUBLE_EQ(video->record.score, 25.0);
    EXPECT_LT(name_hit("birthday video", "/v/Birthday party.mp4")->coverage, 1.0);

    // Only mathematics is left to find here, and neither the name nor the folders hold it.
    EXPECT_FALSE(name_hit("mathematics music", "/Music/Misc/The Code.flac", {"music"}));
}

TEST(FileNameFusionWeight, OneToFiveByScoreTimesTheSquareOfCoverage) {
    const auto weight = [](double score, double coverage) {
        SearchResult hit;
        hit.score = score;
        return file_name_fusion_weight({hit, coverage});
    };
    EXPECT_DOUBLE_EQ(weight(50.0, 1.0), 5.0);
    EXPECT_DOUBLE_EQ(weight(80.0, 1.0), 5.0);
    EXPECT_DOUBLE_EQ(weight(25.0, 1.0), 3.0);
    EXPECT_DOUBLE_EQ(weight(0.0, 1.0), 1.0);
    EXPECT_DOUBLE_EQ(weight(25.0, 0.5), 0.75);
    EXPECT_NEAR(weight(49.0, 2.0 / 3.0), 4.92 * 4.0 / 9.0, 1e-9);

    // A song that shares one word of a question weighs less than the file
    // whose text answers it at the same rank (weight 1).
    const auto song = name_hit("how to set up the printer", "/m/Set Me Free.ogg");
    ASSERT_TRUE(song);
    EXPECT_LT(file_name_fusion_weight(*song), 1.0);
}

TEST(ScoreFileName, HitShowsThePathWithForwardSlashes) {
    db::FileRow file;
    file.id = 4;
    file.path = "C:\\a\\Plan.txt";
    file.filename = "Plan.txt";
    const auto hit = score_file_name(file_name_query("plan"), file);
    ASSERT_TRUE(hit);
    // A name match has no chunk text to show, so the path stands in for it behind a prefix, with
    // its backslashes turned into slashes.
    EXPECT_EQ(hit->record.chunk_text, "File: C:/a/Plan.txt");
    EXPECT_EQ(hit->record.match_type, MatchType::filename);
    EXPECT_EQ(hit->record.file_id, 4);
    EXPECT_EQ(hit->record.matching_chunk_count, 1u);
}

}  // namespace
}  // namespace app_lib::search
