// answerbench's sampling plan over a real database: the draw per category,
// its repeatability under a seed, and the questions derived from file names.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "evaluation/sampling_plan.h"
#include "support/db_test_database.h"

namespace app_lib::evaluation {
namespace {

using test::make_file;

// Keeps the order of the draw, so comparing two results checks the order of the files as well as
// the choice.
std::vector<std::int64_t> ids_of(const std::vector<SampledFile>& files) {
    std::vector<std::int64_t> ids;
    for (const SampledFile& file : files) ids.push_back(file.id);
    return ids;
}

// Seventeen files, of which 15 can be drawn: twelve notes, two code files and one PDF. The zip and
// README are there to be left out.
class SampleFiles : public testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 12; ++i) add("/n/note" + std::to_string(i) + ".md", "md");
        add("/c/Tool.PY", "PY");
        add("/c/web.tsx", "tsx");
        add("/d/report.pdf", "pdf");
        add("/x/archive.zip", "zip");
        add("/x/README", "");
        // add() stored an empty extension; this turns it into a real SQL NULL, so the sampling
        // also meets a row without any value there.
        test::exec_sql(*database.db, "UPDATE files SET extension = NULL WHERE path = '/x/README'");
    }
    void add(const std::string& path, const std::string& extension) {
        ASSERT_TRUE(test::store_file(*database.db, make_file(path, extension)));
    }
    std::vector<SampledFile> sample(std::uint64_t per, std::optional<std::uint64_t> seed) {
        // Drops the lines of an earlier draw, so that a test calling this twice searches the log
        // of its latest draw.
        log.str("");
        auto drawn = sample_files(*database.db, per, seed, log);
        EXPECT_TRUE(drawn) << drawn.error().message();
        // A failed draw is recorded above and then yields an empty list, so callers need no error
        // handling of their own.
        return drawn.value_or(std::vector<SampledFile>{});
    }

    test::TestDatabase database;
    std::ostringstream log;
};

TEST_F(SampleFiles, DrawsUpToPerFilesOfEachCategoryInTableOrder) {
    const auto files = sample(3, std::nullopt);
    ASSERT_EQ(files.size(), 6u);  // 1 pdf, 2 code, 3 of the 12 notes
    EXPECT_EQ(files[0].category, "PDF Documents");
    EXPECT_EQ(files[1].category, "Code");
    EXPECT_EQ(files[2].category, "Code");
    for (std::size_t i = 3; i < 6; ++i) EXPECT_EQ(files[i].category, "Notes / Text");
    EXPECT_NE(log.str().find("[answerbench] Code \u2192 sampled 2\n"), std::string::npos);
    // A category without files still gets its line in the log, though it adds nothing to the
    // result.
    EXPECT_NE(log.str().find("[answerbench] Video \u2192 0 files in index (skipping)\n"),
              std::string::npos);
    EXPECT_NE(log.str().find("[answerbench] 6 files sampled total\n"), std::string::npos);
}

TEST_F(SampleFiles, PerZeroDrawsNothingAndAHugePerTakesEverything) {
    EXPECT_TRUE(sample(0, std::nullopt).empty());
    EXPECT_NE(log.str().find("[answerbench] 0 files sampled total\n"), std::string::npos);
    // Runs once without a seed and once with seed 9, since both ways of drawing must cope with the
    // limit. The largest unsigned value does not fit a signed 64-bit integer: a plain conversion
    // would turn it into -1.
    for (std::optional<std::uint64_t> seed : {std::optional<std::uint64_t>{}, {std::uint64_t{9}}}) {
        const auto files = sample(std::numeric_limits<std::uint64_t>::max(), seed);
        EXPECT_EQ(files.size(), 15u);  // neither the zip nor the file without extension
    }
}

TEST_F(SampleFiles, ASeedRepeatsTheSample) {
    const auto first = ids_of(sample(4, 42));
    EXPECT_EQ(ids_of(sample(4, 42)), first);
    // Twelve notes offer many draws of four: some seed among a few differs.
    bool differs = false;
    // Tries seeds 1 to 5 and stops at the first that differs. A single other seed could draw the
    // same files by chance.
    for (std::uint64_t seed = 1; seed < 6 && !differs; ++seed)
        differs = ids_of(sample(4, seed)) != first;
    EXPECT_TRUE(differs);
}

TEST_F(SampleFiles, AFailingStatementEndsTheSampling) {
    test::exec_sql(*database.db, "ALTER TABLE files RENAME TO files_gone");
    // Calls sample_files directly, because sample() would report the expected error as a test
    // failure.
    std::ostringstream err;
    EXPECT_FALSE(sample_files(*database.db, 3, std::nullopt, err));
}

// Pieces of one or two bytes are dropped, as Q3 is in the first case. If none is left, the name
// without its extension stands: "my-cv" has only "my" and "cv". Length counts bytes, so the two
// Japanese characters make six. ".bashrc" is all extension and gives an empty subject.
TEST(FileSubject, FirstFourPiecesLongerThanTwoBytes) {
    const struct {
        std::string name, subject;
    } cases[] = {
        {"Q3_report-final.copy.pdf", "report final copy"},
        {"Annual budget plan for 2024.xlsx", "Annual budget plan for"},
        {"IMG_0042.JPG", "IMG 0042"},
        {"my-cv.docx", "my-cv"},
        {"a.b.c.md", "a.b.c"},
        {"\u65e5\u672c.txt", "\u65e5\u672c"},
        {"notes", "notes"},
        {".bashrc", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(file_subject(c.name), c.subject) << c.name;
}

TEST(QuestionsForFile, ByCategoryWithTheSubjectInTheQuery) {
    const auto questions = [](std::string name, std::string extension, std::string category) {
        return questions_for_file({.id = 1,
                                   .path = "/" + name,
                                   .filename = name,
                                   .extension = extension,
                                   .category = category});
    };
    const auto pdf = questions("Q3_report-final.copy.pdf", "pdf", "PDF Documents");
    ASSERT_EQ(pdf.size(), 2u);
    EXPECT_EQ(pdf[0].question, "What is this document about? Give me a 3-sentence summary.");
    EXPECT_EQ(pdf[0].search_query, "report final copy document");
    EXPECT_EQ(pdf[1].search_query, "report final copy");
    const auto code = questions("Tool.PY", "PY", "Code");
    ASSERT_EQ(code.size(), 1u);
    EXPECT_EQ(code[0].question,
              "What does this PY code do? Describe its purpose and main functions.");
    // The extension goes into question and query as it is stored, here in capitals.
    EXPECT_EQ(code[0].search_query, "Tool PY code");
    // An empty subject leaves just the added word with its leading space.
    EXPECT_EQ(questions(".pdf", "pdf", "PDF Documents")[0].search_query, " document");
    EXPECT_EQ(questions("notes.md", "md", "Notes / Text")[0].search_query, "notes");
    // A category outside the known ones falls back to a question that names the file.
    const auto other = questions("x.bin", "bin", "Elsewhere");
    EXPECT_EQ(other[0].question, "What is in x.bin?");
}

}  // namespace
}  // namespace app_lib::evaluation
