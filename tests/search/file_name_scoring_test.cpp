#include <gtest/gtest.h>

#include "search/file_name_scoring.h"

namespace app_lib::search {
namespace {

std::optional<double> name_score(std::string_view query, std::string path) {
    db::FileRow file;
    file.id = 9;
    file.path = path;
    const std::size_t cut = path.find_last_of("/\\");
    file.filename = cut == std::string::npos ? path : path.substr(cut + 1);
    const auto hit = score_file_name(file_name_query(query), file, file_name_key(file));
    if (!hit) return std::nullopt;
    return hit->score;
}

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

TEST(ScoreFileName, HitShowsThePathWithForwardSlashes) {
    db::FileRow file;
    file.id = 4;
    file.path = "C:\\a\\Plan.txt";
    file.filename = "Plan.txt";
    const auto hit = score_file_name(file_name_query("plan"), file, file_name_key(file));
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->chunk_text, "File: C:/a/Plan.txt");
    EXPECT_EQ(hit->match_type, "filename");
    EXPECT_EQ(hit->file_id, 4);
    EXPECT_EQ(hit->matching_chunk_count, 1u);
}

}  // namespace
}  // namespace app_lib::search
