/*
 * Checks three text helpers with small inputs: one turns an assistant reply into a short list of
 * questions, one builds a text sample from chunks, and one takes the extension off a stored file
 * name.
 */
#include "commands/assistant_text.h"

#include <gtest/gtest.h>

#include "support/db_test_database.h"

namespace app_lib::commands {
namespace {

using Lines = std::vector<std::string>;

TEST(FollowupQuestions, StripsNumbersBulletsAndKeepsThreeOfUsableLength) {
    struct Case {
        std::string reply;
        Lines kept;
    };
    // An indented dash survives because only the outer spaces go, and "12." stays because just a
    // single-digit number is stripped. Length bounds show in the fourth case: 5 and 120 characters
    // are dropped, 119 are kept.
    const Case cases[] = {
        {"1. What about taxes?\r\n2) Who signed it?\n- When does it end?\nWhy?",
         {"What about taxes?", "Who signed it?", "When does it end?"}},
        {"\u2022\"Is it paid?\"\n  - kept dash\n12. Two digits stay\n\n**Bold one?**",
         {"Is it paid?", "- kept dash", "12. Two digits stay"}},
        {"one line A\ntwo line B\nthree line C\nfour line D\nfive line E",
         {"one line A", "two line B", "three line C"}},
        {"short\n" + std::string(120, 'x') + "\n" + std::string(119, 'y'), {std::string(119, 'y')}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(followup_questions(c.reply), c.kept) << c.reply;
}

TEST(RenameContentSample, FirstTwoChunksCutAtACharacterBoundary) {
    using test::make_chunk;
    EXPECT_EQ(
        rename_content_sample({make_chunk(0, "one"), make_chunk(1, "two"), make_chunk(2, "three")}),
        "one\ntwo\n");
    EXPECT_EQ(rename_content_sample({}), "");
    // 1499 ASCII bytes then a two-byte character: the cut falls before it.
    const std::string long_text = std::string(1499, 'a') + "é and more";
    // A cut at 1500 bytes would split the é, so the sample ends at 1499 and the second chunk adds
    // nothing.
    EXPECT_EQ(rename_content_sample({make_chunk(0, long_text), make_chunk(1, "second")}),
              std::string(1499, 'a'));
}

TEST(CurrentBaseName, WithoutTheStoredOrLowerCasedExtension) {
    struct Case {
        std::string filename;
        std::string extension;
        std::string base;
    };
    // The ending is compared with the extension as stored and in lower case, but the file name
    // itself is not lowered: "report.PDF" with "pdf" keeps its ending.
    const Case cases[] = {
        {"report.pdf", "pdf", "report"}, {"report.pdf", "PDF", "report"},
        {"REPORT.PDF", "PDF", "REPORT"}, {"report.PDF", "pdf", "report.PDF"},
        {"README", "", "README"},
    };
    for (const Case& c : cases) {
        db::FileRow file;
        file.filename = c.filename;
        file.extension = c.extension;
        EXPECT_EQ(current_base_name(file), c.base) << c.filename;
    }
}

}  // namespace
}  // namespace app_lib::commands
