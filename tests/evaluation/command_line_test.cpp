// The command lines of the three programs, read as tables of argument lists.
#include <gtest/gtest.h>

#include <filesystem>

#include "evaluation/answerbench.h"
#include "evaluation/answerprobe.h"
#include "evaluation/stylebench.h"

namespace app_lib::evaluation {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// The whole text must be a number: "5x" gives none, not 5. 18446744073709551615 is 2^64 - 1, the
// largest value that fits, and one more gives none instead of wrapping to 0.
TEST(ParseCount, DigitsWithAnOptionalPlusAndNoOverflow) {
    const struct {
        std::string text;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"5", 5},
        {"+5", 5},
        {"0", 0},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"-1", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++5", std::nullopt},
        {" 5", std::nullopt},
        {"5x", std::nullopt},
        {"abc", std::nullopt},
    };
    // The text is streamed so that a failure names its row of the table.
    for (const auto& c : cases) EXPECT_EQ(parse_count(c.text), c.value) << c.text;
}

// A value option takes the next word even when it looks like an option: "--out --no-llm" names an
// output called "--no-llm" and leaves the model on. A repeated option keeps its last value, and an
// "--out" at the end, with no word after it, keeps the default. The profile comes back as typed,
// "Lite" included, so parsing neither checks it nor changes its case.
TEST(StyleOptions, ValueOptionsTakeTheNextWordAndUnknownWordsAreIgnored) {
    const fs::path default_out = fs::temp_directory_path() / "stylebench_report.md";
    const struct {
        Args args;
        fs::path out;
        std::string profile;
        bool no_llm;
    } cases[] = {
        {{}, default_out, "balanced", false},
        {{"--out", "a.md", "--profile", "max", "--no-llm"}, "a.md", "max", true},
        {{"--out", "--no-llm"}, "--no-llm", "balanced", false},
        {{"--out", "a.md", "--out", "b.md"}, "b.md", "balanced", false},
        {{"--out"}, default_out, "balanced", false},
        {{"--profile", "Lite", "stray", "--bogus"}, default_out, "Lite", false},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_style_options(c.args);
        // The parser returns either options or ShowUsage. This has to be an ASSERT, because
        // std::get throws when the other alternative is held.
        ASSERT_TRUE(std::holds_alternative<StyleOptions>(parsed));
        const auto& options = std::get<StyleOptions>(parsed);
        EXPECT_EQ(options.out, c.out);
        EXPECT_EQ(options.profile, c.profile);
        EXPECT_EQ(options.no_llm, c.no_llm);
    }
    // A help word wins wherever it stands, after a valid option or before an "--out" that lacks
    // its value.
    EXPECT_TRUE(std::holds_alternative<ShowUsage>(parse_style_options(Args{"--no-llm", "-h"})));
    EXPECT_TRUE(std::holds_alternative<ShowUsage>(parse_style_options(Args{"--help", "--out"})));
}

// A count that can't be read leaves the option as it was and is no error: "--per abc" still gives
// 3. Zero is a valid count, not a request for the default. 99999999999999999999 is above 2^64 - 1
// and so counts as malformed, while 2^64 - 1 itself is taken.
TEST(AnswerOptions, CountsKeepTheirValueWhenMalformed) {
    const struct {
        Args args;
        std::uint64_t per;
        std::optional<std::uint64_t> seed;
        bool no_llm;
    } cases[] = {
        {{}, 3, std::nullopt, false},
        {{"--per", "0"}, 0, std::nullopt, false},
        {{"--per", "+5", "--seed", "7"}, 5, 7, false},
        {{"--per", "abc"}, 3, std::nullopt, false},
        {{"--per", "-2", "--seed", "x"}, 3, std::nullopt, false},
        {{"--per"}, 3, std::nullopt, false},
        {{"--per", "99999999999999999999"}, 3, std::nullopt, false},
        {{"--per", "18446744073709551615"}, 18446744073709551615ull, std::nullopt, false},
        {{"--seed", "1", "--seed", "2", "--no-llm"}, 3, 2, true},
        {{"--out", "--no-llm"}, 3, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_answer_options(c.args);
        ASSERT_TRUE(std::holds_alternative<AnswerOptions>(parsed));
        const auto& options = std::get<AnswerOptions>(parsed);
        EXPECT_EQ(options.per, c.per);
        EXPECT_EQ(options.seed, c.seed);
        EXPECT_EQ(options.no_llm, c.no_llm);
    }
    // The table has no column for the output path, so its default is checked here.
    EXPECT_EQ(std::get<AnswerOptions>(parse_answer_options(Args{})).out,
              fs::temp_directory_path() / "answerbench_report.md");
    EXPECT_TRUE(std::holds_alternative<ShowUsage>(parse_answer_options(Args{"--per", "2", "-h"})));
}

// Unlike the stylebench parser, this one doesn't ignore unknown words: the first becomes the
// query, even "--not-an-option", and later ones are dropped. Options are still read after the
// query, as "q --batch --conversations" shows. A final "--save" without a value clears the path an
// earlier one set, whereas a final "--profile" keeps "balanced". "--save --batch" saves to a path
// called "--batch" and leaves batch off.
TEST(ProbeOptions, TheFirstOtherWordIsTheQuery) {
    const struct {
        Args args;
        std::optional<std::string> query;
        std::optional<fs::path> save;
        std::string profile;
        bool batch, conversations, chunks_only;
    } cases[] = {
        {{}, std::nullopt, std::nullopt, "balanced", false, false, false},
        {{"what", "is", "this"}, "what", std::nullopt, "balanced", false, false, false},
        {{"--not-an-option"}, "--not-an-option", std::nullopt, "balanced", false, false, false},
        {{"q", "--batch", "--conversations"}, "q", std::nullopt, "balanced", true, true, false},
        {{"--save", "a.log", "--save"},
         std::nullopt,
         std::nullopt,
         "balanced",
         false,
         false,
         false},
        {{"--save", "--batch"}, std::nullopt, "--batch", "balanced", false, false, false},
        {{"--chunks-only", "--profile"},
         std::nullopt,
         std::nullopt,
         "balanced",
         false,
         false,
         true},
        {{"--profile", "lite", "x"}, "x", std::nullopt, "lite", false, false, false},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_probe_options(c.args);
        ASSERT_TRUE(std::holds_alternative<ProbeOptions>(parsed));
        const auto& options = std::get<ProbeOptions>(parsed);
        EXPECT_EQ(options.query, c.query);
        EXPECT_EQ(options.save, c.save);
        EXPECT_EQ(options.profile, c.profile);
        EXPECT_EQ(options.batch, c.batch);
        EXPECT_EQ(options.conversations, c.conversations);
        EXPECT_EQ(options.chunks_only, c.chunks_only);
    }
    // Help also wins once a query has been read.
    EXPECT_TRUE(std::holds_alternative<ShowUsage>(parse_probe_options(Args{"q", "--help"})));
}

}  // namespace
}  // namespace app_lib::evaluation
