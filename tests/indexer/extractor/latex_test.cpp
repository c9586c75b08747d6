/*
 * Checks that extract_latex returns the source with a numbered section marker in front of certain
 * heading lines and reports how many it placed. The markup itself stays in the text. An empty
 * source succeeds, and a missing file fails.
 */
#include <gtest/gtest.h>

#include "indexer/extractor/latex.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace app_lib::indexer::extractor {
namespace {

using nlohmann::json;

// The marker is set between two blanks, so an indented heading follows it with its own indentation
// still in place.
std::string marked(int n) {
    return " " + page_break_marker(PageKind::section, n) + " ";
}

TEST(Latex, MarkerInFrontOfEachHeadingLineOnly) {
    test::TempDir dir;
    auto path = dir.path() / "paper.tex";
    // Mixes line endings and leaves the last line open: the output uses "\n" throughout and ends
    // with one. Of the eight lines that mention a heading command, four count. Those with a star,
    // an optional title, a deeper level or a comment sign do not.
    test::write_file(path,
                     "\\documentclass{article}\r\n"
                     "\\begin{document}\r\n"
                     "\\section{Intro}\r\n"
                     "  \\chapter{Indented}\n"
                     "\\section*{Starred}\n"
                     "\\section[short]{Optioned}\n"
                     "\\subsubsection{Deep}\n"
                     "% \\section{Commented}\n"
                     "\\subsection{Scope}\n"
                     "\\part{Last}");
    auto content = extract_latex(path);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->text,
              "\\documentclass{article}\n"
              "\\begin{document}\n" +
                  marked(1) + "\\section{Intro}\n" + marked(2) + "  \\chapter{Indented}\n" +
                  "\\section*{Starred}\n"
                  "\\section[short]{Optioned}\n"
                  "\\subsubsection{Deep}\n"
                  "% \\section{Commented}\n" +
                  marked(3) + "\\subsection{Scope}\n" + marked(4) + "\\part{Last}\n");
    EXPECT_EQ(content->metadata, json({{"type", "latex"}, {"section_count", 4}}));
}

TEST(Latex, EmptySourceAndMissingFile) {
    test::TempDir dir;
    test::write_file(dir.path() / "empty.tex", "");
    auto empty = extract_latex(dir.path() / "empty.tex");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text, "");
    // The count is present and 0, not left out. The empty text also shows that no line break is
    // added when there is no line.
    EXPECT_EQ(empty->metadata->at("section_count"), 0);
    EXPECT_FALSE(extract_latex(dir.path() / "missing.tex"));
}

}  // namespace
}  // namespace app_lib::indexer::extractor
