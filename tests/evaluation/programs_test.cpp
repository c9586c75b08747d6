// The three programs run in this process over a data folder indexed from a
// generated folder with the tiny models: their consoles, reports and saved
// logs, and the errors that end a run.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "evaluation/answerbench.h"
#include "evaluation/answerprobe.h"
#include "evaluation/stylebench.h"
#include "llm/prompts.h"
#include "semantic/vector_store/vector_file.h"
#include "support/db_test_database.h"
#include "support/evaluation_index.h"
#include "support/tiny_embedder.h"
#include "support/zip_fixture.h"

namespace app_lib::evaluation {
namespace {

namespace fs = std::filesystem;
using test::run_tool;
using test::ToolRun;
using Args = std::vector<std::string>;

// Has to equal the fixture's `pieces` joined together. It names quokka_facts and no other indexed
// file, which is why just one stylebench case counts its target as named.
constexpr std::string_view kAnswer = "See quokka_facts for details";

// Binary mode keeps every byte as written, so the size can be compared with the byte count that
// stylebench prints.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
std::size_t count_of(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + 1))
        ++count;
    return count;
}

// A macro, not a function, so that a failure points at the line of the test. It names `text`
// twice, so the argument should have no side effects.
#define EXPECT_HAS(text, part) EXPECT_NE((text).find(part), std::string::npos) << (text)

// GoogleTest builds a new fixture for each test, so each one gets its own index and reports folder
// and can't see what another wrote.
class ProgramsTest : public testing::Test {
  protected:
    // Runs the tool with the fixture's data folder and runtime; the result holds the status and
    // both output streams as text.
    ToolRun run(test::ProgramMain tool, const Args& args) {
        return run_tool(tool, args, index.data_dir(), index.app.runtime);
    }

    // The expected numbers below depend on these four files: answerbench files scraper.py under
    // Code and the other three under Notes / Text, and the console reports 4 chunks, one per file.
    // Adding or lengthening a file changes those counts.
    test::EvaluationIndex index{
        {{"quokka_facts.txt", "The quokka is a small marsupial living on Rottnest Island."},
         {"garden_notes.md", "Water the tomatoes every morning and prune the roses in spring."},
         {"scraper.py", "def fetch(url):\n    return download(url)  # fetch web pages\n"},
         {"wombat.txt", "A wombat digs long burrows under the hill at night."}},
        {.prompt = llm::build_answer_prompt({}, "Q", {}, {}),
         .pieces = {"See", " quokka_facts", " for", " details"}}};
    test::TempDir reports;
};

// The cases are hard-coded and refer to files by id. With four files indexed, 4 of the 20 resolve;
// id 5 is the first one checked here as absent, and it brings a warning instead of ending the run.
TEST_F(ProgramsTest, StylebenchRunsTheResolvedCasesAndWritesItsReport) {
    const fs::path out = reports.path() / "style.md";
    const ToolRun result = run(stylebench_main, {"--out", out.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_HAS(result.err, "[stylebench] data dir: " + index.data_dir().string() + "\n");
    EXPECT_HAS(result.err, "[stylebench] profile: balanced\n");
    EXPECT_HAS(result.err, "[stylebench] loading embedder\u2026\n");
    EXPECT_HAS(result.err, "[stylebench] warming BM25 cache\u2026\n");
    EXPECT_HAS(result.err, "[stylebench] WARN: file_id 5 not in DB (hint=");
    EXPECT_HAS(result.err, "[stylebench] 4 of 20 test cases resolved\n");
    EXPECT_HAS(result.err, "[stylebench] [4/4] ");
    EXPECT_HAS(result.err, "[stylebench] report written \u2192 " + out.string() + "\n");
    EXPECT_HAS(result.out, "[Quillstone] Caching 4 chunks + 4 files in memory\n");

    const std::string report = read_text(out);
    // The expected line is built from the report as read back, so the printed size must be that of
    // the finished file.
    EXPECT_HAS(result.err, fmt::format("[stylebench] {} bytes\n", report.size()));
    EXPECT_TRUE(report.starts_with("# Quillstone User-Style Eval (balanced)\n\n_20 hard-coded"));
    EXPECT_HAS(report, "**Resolved:** 4 of 20 test cases\n\n");
    // One search section and one chat section for each of the 4 resolved cases; unresolved cases
    // get neither.
    EXPECT_EQ(count_of(report, "### Search test\n\n"), 4u);
    EXPECT_EQ(count_of(report, "### AI chat test\n\n"), 4u);
    // The chat probes ask without pinning, so every case surfaces files and
    // the scripted answer names the quokka file's case.
    EXPECT_EQ(count_of(report, fmt::format("**Answer:**\n\n```\n{}\n```\n\n", kAnswer)), 4u);
    EXPECT_EQ(count_of(report, "- **Target named in answer:** \u2705 yes\n"), 1u);
    EXPECT_EQ(count_of(report, "- **keyword**: target rank = "), 4u);
    EXPECT_HAS(report, "| Mode | Top-1 | Top-5 | Top-20 |\n|------|-------|-------|--------|\n");
    EXPECT_HAS(report, "\n### Chat performance (balanced)\n\n");
    EXPECT_HAS(report, "- Target file named in answer: **1/4** (25%)\n");
}

// Both the chat sections and the chat summary have to go, while the search part still covers all 4
// cases. The profile given on the command line shows up in the title.
TEST_F(ProgramsTest, StylebenchWithoutTheLanguageModelLeavesTheChatOut) {
    const fs::path out = reports.path() / "style.md";
    const ToolRun result =
        run(stylebench_main, {"--no-llm", "--profile", "lite", "--out", out.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string report = read_text(out);
    EXPECT_TRUE(report.starts_with("# Quillstone User-Style Eval (lite)\n"));
    EXPECT_EQ(report.find("AI chat test"), std::string::npos);
    EXPECT_EQ(report.find("Chat performance"), std::string::npos);
    EXPECT_EQ(count_of(report, "- **exact**: target rank = "), 4u);
}

// Checks the sample and the report's layout first, then runs again with the same seed and another
// output path.
TEST_F(ProgramsTest, AnswerbenchAnswersEachSampledFileAndASeedRepeatsTheReport) {
    const fs::path first = reports.path() / "first.md";
    const fs::path second = reports.path() / "second.md";
    const ToolRun result = run(answerbench_main, {"--seed", "5", "--out", first.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_HAS(result.err, "[answerbench] Code \u2192 sampled 1\n");
    EXPECT_HAS(result.err, "[answerbench] Notes / Text \u2192 sampled 3\n");
    EXPECT_HAS(result.err, "[answerbench] 4 files sampled total\n");
    const std::string report = read_text(first);
    EXPECT_TRUE(report.starts_with(
        "# Quillstone AI Quality Evaluation\n\n_Generated by `answerbench` on a sample of 4 files "
        "across 10 categories."));
    // Searching with the rule and blank lines around the heading also fixes the layout between
    // sections. `code` is asserted to exist before the two positions are compared.
    const std::size_t code = report.find("\n---\n\n## Code (1 files)\n\n");
    const std::size_t notes = report.find("\n---\n\n## Notes / Text (3 files)\n\n");
    ASSERT_NE(code, std::string::npos);
    EXPECT_LT(code, notes);
    EXPECT_HAS(report,
               "\n### scraper.py\n\n- Path: `" + (index.corpus.path() / "scraper.py").string());
    EXPECT_HAS(report,
               "\n#### Q: _What does this py code do? Describe its purpose and main functions._\n");
    // Four answers in all, one for each sampled file, each with the scripted text.
    EXPECT_EQ(count_of(report, fmt::format("**A:**\n\n```\n{}\n```\n\n", kAnswer)), 4u);
    EXPECT_HAS(report, "\n#### Search benchmark \u2014 query `scraper py code`\n\n");
    EXPECT_HAS(report, "- **keyword**: target file rank = ");
    EXPECT_HAS(report, " \u2190 target\n");

    // The two reports must match byte for byte, so nothing that differs between runs, such as a
    // duration, a time or the output path, may appear in them.
    ASSERT_EQ(run(answerbench_main, {"--seed", "5", "--out", second.string()}).status, 0);
    EXPECT_EQ(read_text(second), report);
}

// A sample size of 0 is a valid run, not an error. The whole text is compared, so a heading for an
// empty category would fail the test; the sentence still speaks of 10 categories because that
// number doesn't depend on the sample.
TEST_F(ProgramsTest, AnswerbenchWithPerZeroWritesTheHeadAlone) {
    const fs::path out = reports.path() / "empty.md";
    ASSERT_EQ(run(answerbench_main, {"--per", "0", "--no-llm", "--out", out.string()}).status, 0);
    EXPECT_EQ(read_text(out),
              "# Quillstone AI Quality Evaluation\n\n_Generated by `answerbench` on a sample of 0 "
              "files across 10 categories. Each file gets one or more natural questions; every "
              "question is run through (a) the full Q&A pipeline with that file pinned + scoped, "
              "and (b) all four search modes for retrieval comparison. Pinned-scope means the LLM "
              "only sees the file's own chunks._\n\n");
}

// One word makes a single query, hence "1/1". Timings and scores vary, so only the fixed text
// around them is matched.
TEST_F(ProgramsTest, AnswerprobeTracesAQuestionAndSavesWhatItPrinted) {
    const fs::path log = reports.path() / "probe.log";
    const ToolRun result = run(answerprobe_main, {"quokka", "--save", log.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_HAS(result.err,
               "[answerprobe] warming BM25 cache (one-time, may take a moment)\u2026\n");
    EXPECT_HAS(result.out, "=== QUERY 1/1: quokka ===\n");
    EXPECT_HAS(result.out, " candidates in ");
    EXPECT_HAS(result.out, "  rerank: applied in ");
    EXPECT_HAS(result.out, "  \u2500\u2500 kept ");
    EXPECT_HAS(result.out, "    [1] score=");
    EXPECT_HAS(result.out,
               fmt::format("  \u2500\u2500 LLM answer \u2500\u2500\n    {}\n", kAnswer));
    EXPECT_HAS(result.err, "[answerprobe] saved log \u2192 " + log.string() + "\n");
    const std::string saved = read_text(log);
    EXPECT_TRUE(saved.starts_with("\n" + std::string("\u2501")));
    // The log must be the tail of standard output. Using ends_with leaves room for console lines
    // printed before the first query, which are not saved.
    EXPECT_TRUE(result.out.ends_with(saved));
}

// With both --batch and --conversations given, the conversations run and the batch queries don't,
// as the absent "=== QUERY" shows. The counts are 3 conversations with 9 turns in all. Because of
// --chunks-only no answer is printed for any turn.
TEST_F(ProgramsTest, AnswerprobeConversationsCarryOnlyQuestionsWithChunksOnly) {
    const ToolRun result = run(answerprobe_main, {"--batch", "--conversations", "--chunks-only"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(count_of(result.out, "=== CONVERSATION "), 3u);
    EXPECT_HAS(result.out, "=== CONVERSATION 2/3: guitars zoom-in ===\n");
    EXPECT_EQ(count_of(result.out, "\n--- Turn "), 9u);
    EXPECT_HAS(result.out, "\n--- Turn 3 \u2500\u2500 what about web frontend code? ---\n");
    EXPECT_EQ(result.out.find("=== QUERY"), std::string::npos);
    EXPECT_EQ(result.out.find("LLM answer"), std::string::npos);
}

// Without --no-llm the lite profile makes the question fail with ai_disabled. That failure belongs
// to the question, not the program, so the status stays 0.
TEST_F(ProgramsTest, AFailedAnswerIsAnErrorLineAndTheRunGoesOn) {
    const ToolRun result = run(answerprobe_main, {"quokka", "--profile", "lite"});
    EXPECT_EQ(result.status, 0);
    EXPECT_HAS(result.err, "ERROR: ai_disabled\n");
    EXPECT_EQ(result.out.find("rerank:"), std::string::npos);  // the trace is dropped
}

// The folder "missing" is never created, by the test or by the program, so the report can't be
// written. The status is then 1.
TEST_F(ProgramsTest, AReportThatCannotBeWrittenEndsTheRunWithoutAFile) {
    const fs::path out = reports.path() / "missing" / "style.md";
    const ToolRun result = run(stylebench_main, {"--no-llm", "--out", out.string()});
    EXPECT_EQ(result.status, 1);
    // The reason after the last colon is left unchecked.
    EXPECT_HAS(result.err, "Error: write " + out.string() + ": ");
    EXPECT_EQ(result.err.find("report written"), std::string::npos);
    EXPECT_FALSE(fs::exists(out));
}

// The output path is already a link to another file when the program starts. The three checks
// belong together: the target keeps its text, the link itself is gone, and the report stands in
// its place. Writing through the link would fail the first two.
TEST_F(ProgramsTest, AReportReplacesALinkInsteadOfWritingThroughIt) {
    const fs::path target = reports.path() / "elsewhere.txt";
    test::write_file(target, "keep me");
    const fs::path out = reports.path() / "style.md";
    fs::create_symlink(target, out);
    ASSERT_EQ(run(stylebench_main, {"--no-llm", "--out", out.string()}).status, 0);
    EXPECT_EQ(read_text(target), "keep me");
    EXPECT_FALSE(fs::is_symlink(out));
    EXPECT_TRUE(read_text(out).starts_with("# Quillstone User-Style Eval"));
}

// A data folder without an index, or with one the programs cannot use.
TEST(ProgramErrors, EndTheRunBeforeAnyModelIsLoaded) {
    // One runtime serves every row, and it is shut down only after the last one.
    runtime::Runtime runtime{2};
    test::TempDir empty;
    const struct {
        test::ProgramMain tool;
        Args args;
        int status;
        std::string err;
    } cases[] = {
        {answerprobe_main, {}, 2, "Provide a query, --batch, or --conversations.\n"},
        {answerprobe_main, {"--save", "--batch"}, 2, "Provide a query"},
        {answerprobe_main, {"x", "-h"}, 0, std::string(kProbeUsage) + "\n"},
        {stylebench_main, {"--help"}, 0, std::string(kStyleUsage) + "\n"},
        {answerbench_main, {"--per", "2", "-h"}, 0, std::string(kAnswerUsage) + "\n"},
        {stylebench_main,
         {},
         1,
         "Error: DB not found at " + (empty.path() / "quillstone.db").string() + "\n"},
        {answerbench_main, {}, 1, " \u2014 make sure the app has indexed at least once\n"},
        {answerprobe_main, {"q"}, 1, " \u2014 make sure the app has run at least once\n"},
    };
    // The status tells the kinds of ending apart: 2 for a command line without anything to ask, 0
    // for usage, 1 for a run that started and failed. "--save --batch" ends with 2 because
    // "--batch" is taken as the path, which leaves neither a query nor a batch.
    for (const auto& c : cases) {
        const ToolRun result = run_tool(c.tool, c.args, empty.path(), runtime);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_HAS(result.err, c.err);
        // Usage and command line errors must come before the data folder is announced, so its line
        // may not appear for them.
        if (c.status != 1) {
            EXPECT_EQ(result.err.find("data dir"), std::string::npos);
        }
    }
    // No row may leave a models folder behind, even those that got as far as looking for the
    // database.
    EXPECT_FALSE(fs::exists(empty.path() / "models"));
    runtime.shutdown();
}

// Two separate runs, each in a block with its own data folder, share one runtime.
TEST(ProgramErrors, ADatabaseTheDesktopProgramMustUpgradeOrAMismatchedModelStopsTheRun) {
    runtime::Runtime runtime{2};
    {
        test::TempDir data;
        auto plain = test::open_plain(data.path() / "quillstone.db");
        // A lone `files` table with just an id stands for a database in need of an upgrade. The
        // program has to stop with that message.
        ASSERT_TRUE(plain->execute_script("CREATE TABLE files (id INTEGER PRIMARY KEY)"));
        const ToolRun result = run_tool(stylebench_main, {}, data.path(), runtime);
        EXPECT_EQ(result.status, 1);
        EXPECT_HAS(result.err, "Error: " + std::string(db::kDatabaseNeedsUpgrade) + "\n");
    }
    {
        // The vectors were made by a model of another size than the configured one.
        test::TestDatabase database;
        // Points the program at the tiny model, whose vectors have 32 dimensions according to the
        // error expected below.
        ASSERT_TRUE(
            database.db->set_setting("custom_model_path", test::tiny_embedder_folder().string()));
        // The store is saved with a size of 16 but without a single vector. The mismatch is
        // therefore found from the size recorded with the store, not from its contents.
        ASSERT_TRUE(semantic::vector_store::save_vector_store(
            semantic::vector_store::VectorStore(16), database.dir.path() / "vectors.bin",
            test::test_key()));
        const ToolRun result = run_tool(answerbench_main, {}, database.dir.path(), runtime);
        EXPECT_EQ(result.status, 1);
        // An empty store still counts as loaded; the run ends later, when the embedder is set
        // against it.
        EXPECT_HAS(result.err, "[answerbench] loaded 0 text vectors\n");
        EXPECT_HAS(result.err,
                   "Error: load embedder: The embedding model gives vectors of 32 dimensions, "
                   "but the vector index holds vectors of 16 dimensions\n");
    }
    runtime.shutdown();
}

// The database has a model setting but no indexed files and no vectors. That is worth a warning,
// not a failure: the status is 0 and a report is written.
TEST(ProgramStartup, AnIndexWithoutVectorsOrChunksStillRuns) {
    runtime::Runtime runtime{2};
    test::TestDatabase database;
    ASSERT_TRUE(
        database.db->set_setting("custom_model_path", test::tiny_embedder_folder().string()));
    test::TempDir reports;
    const fs::path out = reports.path() / "report.md";
    const ToolRun result = run_tool(answerbench_main, {"--no-llm", "--out", out.string()},
                                    database.dir.path(), runtime);
    EXPECT_EQ(result.status, 0) << result.err;
    // What stands inside the parentheses is left unchecked; the next check picks up after them.
    EXPECT_HAS(result.err, "[answerbench] vector store missing/empty (");
    EXPECT_HAS(result.err, ") \u2014 semantic results may be sparse\n");
    EXPECT_HAS(result.err, "[answerbench] warming BM25 cache\u2026\n");
    // The BM25 warm-up is still announced, but with no chunks there is no line about caching them.
    EXPECT_EQ(result.out.find("Caching"), std::string::npos);
    EXPECT_TRUE(fs::exists(out));
    runtime.shutdown();
}

}  // namespace
}  // namespace app_lib::evaluation
