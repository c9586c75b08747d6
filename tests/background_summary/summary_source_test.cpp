// The source text of a summary: the first three chunks, each with its line
// feed, cut to 1200 bytes on a character boundary.
#include <gtest/gtest.h>

#include "background_summary/summary_source.h"
#include "support/db_test_database.h"

namespace app_lib::background_summary {
namespace {

std::vector<db::ChunkRow> chunks(const std::vector<std::string>& texts) {
    std::vector<db::ChunkRow> rows;
    for (std::size_t i = 0; i < texts.size(); ++i)
        rows.push_back(test::make_chunk(static_cast<std::int64_t>(i), texts[i]));
    return rows;
}

TEST(SummarySource, TakesThreeChunksWithinTheByteBudget) {
    const std::string fifty(50, 'a');
    EXPECT_EQ(summary_source_text(chunks({fifty})), fifty + "\n");
    EXPECT_EQ(summary_source_text(chunks({"one", "two", "three", "four"})), "one\ntwo\nthree\n");
    EXPECT_EQ(summary_source_text({}), "");

    // 399 bytes and a line feed, three times: exactly 1200 bytes stay whole.
    const std::string part(399, 'x');
    const std::string exact = summary_source_text(chunks({part, part, part, "never"}));
    EXPECT_EQ(exact.size(), 1200u);
    EXPECT_EQ(exact.back(), '\n');
    // One byte more: the last line feed goes.
    const std::string over = summary_source_text(chunks({part + "y", part, part}));
    EXPECT_EQ(over.size(), 1200u);
    EXPECT_EQ(over.back(), 'x');
    // A long first chunk ends the text by itself.
    EXPECT_EQ(summary_source_text(chunks({std::string(2000, 'z'), "b"})), std::string(1200, 'z'));
}

TEST(SummarySource, NeverCutsACharacterInTwo) {
    // "é" (2 bytes) spans bytes 1199 and 1200.
    const std::string text = std::string(1199, 'a') + "é" + "tail";
    const std::string cut = summary_source_text(chunks({text}));
    EXPECT_EQ(cut, std::string(1199, 'a'));
}

}  // namespace
}  // namespace app_lib::background_summary
