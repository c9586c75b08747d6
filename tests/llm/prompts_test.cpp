// The prompt builders: the fixed instruction texts byte for byte, the turn
// layout of each prompt, the cleaning of extracted text and the parsing of the
// rename reply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llm/prompts.h"

namespace app_lib::llm {
namespace {

// Checks the prompt builders by taking their output apart again. turns_of splits a rendered prompt
// into Turn values, so that roles and contents can be compared without repeating the markers; it
// depends on the layout that the first test pins down in full. Cleaning, excerpt numbering and
// reply parsing are checked on small inputs with their expected results. A change to an
// instruction text shows up as a changed byte or line count.
struct Turn {
    std::string role, content;
};

// The turns of a rendered prompt, and whether it ends with the assistant opener.
std::vector<Turn> turns_of(std::string_view prompt) {
    constexpr std::string_view kStart = "<|im_start|>", kEnd = "<|im_end|>\n";
    constexpr std::string_view kOpener = "<|im_start|>assistant\n";
    EXPECT_TRUE(prompt.ends_with(kOpener));
    // The opener goes first, as it has no end marker: left in place, the last search for one would
    // find nothing.
    prompt.remove_suffix(kOpener.size());
    std::vector<Turn> turns;
    while (!prompt.empty()) {
        EXPECT_TRUE(prompt.starts_with(kStart));
        prompt.remove_prefix(kStart.size());
        // The role ends at the first newline, so the content may have newlines of its own, but not
        // an end marker followed by one.
        const std::size_t role_end = prompt.find('\n');
        const std::size_t end = prompt.find(kEnd);
        // For a system turn with the content "x", role_end is 6 and end is 8, so the content is
        // the one character at 7. Removing up to 8 plus the 11 bytes of the end marker takes off
        // all 19 bytes of the turn.
        turns.push_back({std::string(prompt.substr(0, role_end)),
                         std::string(prompt.substr(role_end + 1, end - role_end - 1))});
        prompt.remove_prefix(end + kEnd.size());
    }
    return turns;
}

std::size_t line_count(std::string_view text) {
    // Newlines plus one, so a text without any, even an empty one, has one line.
    return static_cast<std::size_t>(std::ranges::count(text, '\n')) + 1;
}

TEST(ChatmlPrompt, RendersEachTurnThenOpensTheAssistantTurn) {
    const std::vector<PromptTurn> one{{PromptRole::system, "x"}};
    EXPECT_EQ(build_chatml_prompt(one), "<|im_start|>system\nx<|im_end|>\n<|im_start|>assistant\n");
    EXPECT_EQ(build_chatml_prompt({}), "<|im_start|>assistant\n");
}

TEST(FixedTexts, HaveTheirExactSizes) {
    const std::string answer = build_answer_prompt({}, "q", {}, {});
    const struct {
        std::string name;
        std::string text;
        // Bytes, not characters: a long dash counts three. The answer text has 1211 + 6 + 802 =
        // 2019 bytes, the 6 being "(none)"; its parts of 8 and 4 lines meet on the citation line,
        // which is counted once, hence 11.
        std::size_t bytes, lines;
    } cases[] = {
        {"hyde", turns_of(build_hyde_prompt("q"))[0].content, 1385, 9},
        {"rename", turns_of(build_rename_prompt("a", "txt", "b"))[0].content, 578, 9},
        {"followups", turns_of(build_followups_prompt("q", "a"))[0].content, 834, 9},
        // The two fixed parts around the citation list "(none)".
        {"answer", turns_of(answer)[0].content, 1211 + 6 + 802, 8 + 4 - 1},
        {"summary", std::string(kSummaryInstruction), 323, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text.size(), c.bytes) << c.name;
        EXPECT_EQ(line_count(c.text), c.lines) << c.name;
    }
    const std::string system = turns_of(answer)[0].content;
    EXPECT_TRUE(system.starts_with("You answer questions about a user's files."));
    EXPECT_NE(system.find("The ONLY valid citation numbers are: (none). NEVER cite"),
              std::string::npos);
    EXPECT_TRUE(kSummaryInstruction.ends_with(
        "No preamble, no \"This document is about…\", no quotes — just the English headline "
        "sentence itself."));
}

TEST(HydeAndFollowupPrompts, PutTheCallersTextsInTheUserTurn) {
    auto hyde = turns_of(build_hyde_prompt("berlin lease"));
    ASSERT_EQ(hyde.size(), 2u);
    EXPECT_EQ(hyde[1].role, "user");
    EXPECT_EQ(hyde[1].content,
              "User search query: berlin lease\n\nWrite the body of a hypothetical file that "
              "would match this query:");

    auto followups = turns_of(build_followups_prompt("Q?", "A."));
    ASSERT_EQ(followups.size(), 2u);
    EXPECT_EQ(followups[1].content,
              "User just asked: Q?\n\nAssistant just answered: A.\n\nSuggest 2-3 distinct "
              "follow-up questions that move the conversation forward:");
}

TEST(RenamePrompt, HasTwoWorkedExamplesBeforeTheCleanedRequest) {
    const auto turns = turns_of(
        build_rename_prompt("scan 01.pdf", "pdf", "File: scan 01.pdf\nocr: invoice total"));
    ASSERT_EQ(turns.size(), 6u);
    const std::vector<std::string> roles{"system", "user",      "assistant",
                                         "user",   "assistant", "user"};
    for (std::size_t i = 0; i < turns.size(); ++i) EXPECT_EQ(turns[i].role, roles[i]) << i;
    EXPECT_TRUE(
        turns[1].content.starts_with("Current name: notes.txt\nExtension: .txt\nContent:\n"));
    // The example answers use the numbered lines that parse_rename_suggestions reads back from a
    // reply.
    EXPECT_EQ(turns[4].content,
              "1. Golden Retriever Park Closeup\n2. Sunny Park Golden Retriever\n3. Retriever "
              "Sitting On Grass\n4. Golden Retriever Portrait\n5. Park Dog Closeup");
    // The file line and the ocr label are gone and the first letter is a capital. The extension is
    // passed without its dot and printed with it.
    EXPECT_EQ(turns[5].content,
              "Current name: scan 01.pdf\nExtension: .pdf\nContent:\nInvoice total");
}

TEST(AnswerPrompt, WithoutExcerptsCitesNoneAndGoesStraightToTheEnd) {
    const auto turns = turns_of(build_answer_prompt({}, "Where is it?", {}, {}));
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_EQ(turns[1].content,
              "Question: Where is it?\n\nExcerpts from matching files (the ONLY content you may "
              "use):\n\nEnd of excerpts.");
}

TEST(AnswerPrompt, NumbersExcerptsKeepsHistoryAndNamesPinnedFiles) {
    const std::vector<PromptTurn> history{{PromptRole::user, "earlier?"},
                                          {PromptRole::assistant, "earlier."}};
    const std::vector<AnswerExcerpt> excerpts{{"a.pdf", 1, "alpha"}, {"b.txt", 2, "beta"}};
    const std::vector<std::string> one_pin{"a.pdf"}, two_pins{"a.pdf", "b.txt"};

    const auto turns = turns_of(build_answer_prompt(history, "Q", excerpts, one_pin));
    // The system turn, the two history turns in their given order, then the question with its
    // excerpts.
    ASSERT_EQ(turns.size(), 4u);
    EXPECT_EQ(turns[1].role, "user");
    EXPECT_EQ(turns[1].content, "earlier?");
    EXPECT_EQ(turns[2].role, "assistant");
    EXPECT_EQ(turns[3].role, "user");
    EXPECT_EQ(turns[3].content,
              "Question: Q\n\nExcerpts from matching files (the ONLY content you may use):\n\n"
              "[1] a.pdf\nalpha\n\n[2] b.txt\nbeta\n\nEnd of excerpts.");
    const std::string& system = turns[0].content;
    // With pins, a paragraph naming them goes before the usual instructions.
    EXPECT_TRUE(system.starts_with(
        "You are answering questions about 1 specific pinned file: \"a.pdf\". The numbered "
        "excerpts below are drawn ONLY from those files. Do not speculate about other files "
        "outside this set.\n\nYou answer questions"));
    EXPECT_NE(system.find("numbers are: [1], [2]. NEVER"), std::string::npos);

    // Two pins change the count, the plural "files" and the list of quoted names.
    const auto two = turns_of(build_answer_prompt({}, "Q", excerpts, two_pins));
    EXPECT_TRUE(two[0].content.starts_with(
        "You are answering questions about 2 specific pinned files: \"a.pdf\", \"b.txt\". The"));
}

TEST(CleanTextForPrompt, KeepsOnlyTheContent) {
    const std::string a1500(1500, 'A');
    const struct {
        // File lines and labels go, as do words beginning with "araf" in upper or lower case, and
        // the remaining lines are joined as sentences, each with a capital. The limit is 1500
        // bytes, not characters: 1499 A's and é make 1500 characters but 1501 bytes, so the é is
        // cut whole and an ellipsis follows.
        std::string text, cleaned;
    } cases[] = {
        {"File: photo.jpg\nAI description: arafed a dog on grass", "A dog on grass"},
        {"first line\r\nsecond.\n", "First line. Second."},
        {"  \n\nOCR text:\narafe ARAFFES, araffed2\nend", "End"},
        {"Filename: x\nIMAGE FILE: y\nsummary: \xC3\xBC"
         "ber alles",
         "\xC3\x9C"
         "ber alles"},
        {"Transcript:   spaced    words  ", "Spaced words"},
        {"", ""},
        {a1500, a1500},
        {a1500 + "b", a1500 + "…"},
        {std::string(1499, 'A') + "é", std::string(1499, 'A') + "…"},
    };
    for (const auto& c : cases) {
        const std::string cleaned = clean_text_for_prompt(c.text);
        EXPECT_EQ(cleaned.size(), c.cleaned.size()) << c.text.substr(0, 60);
        // A plain comparison, as EXPECT_EQ would print both long texts in full on a failure; the
        // message shows the first 60 bytes.
        EXPECT_TRUE(cleaned == c.cleaned)
            << c.text.substr(0, 60) << " gives " << cleaned.substr(0, 60);
    }
}

TEST(AnswerExcerpts, NumberResultsAndFallBackToTheRawChunk) {
    std::vector<search::SearchResult> results(2);
    results[0].filename = "a.txt";
    results[0].chunk_text = "File: a.txt\nhello there";
    results[1].filename = "b.png";
    // A file line and nothing else, so cleaning would leave an empty excerpt. The result still
    // keeps its place and its number.
    results[1].chunk_text = "File: b.png";
    const auto excerpts = build_answer_excerpts(results);
    ASSERT_EQ(excerpts.size(), 2u);
    EXPECT_EQ(excerpts[0].n, 1u);
    EXPECT_EQ(excerpts[0].text, "Hello there");
    EXPECT_EQ(excerpts[1].n, 2u);
    EXPECT_EQ(excerpts[1].filename, "b.png");
    EXPECT_EQ(excerpts[1].text, "File: b.png");
}

TEST(ParseRenameSuggestions, ReadsNumberedNamesAndRejectsTheUnusable) {
    using Names = std::vector<std::string>;
    const struct {
        // One leading number goes, so "4. 2024 Q4" keeps 2024 while "2024 Budget" loses it.
        // Quotes, backticks, outer dots, control characters and the file's own extension go too,
        // and colons and slashes become dashes. A name is dropped if it repeats an earlier one or
        // the current stem, ignoring case, or is as short as "ab"; at most five are kept.
        std::string reply, extension, stem;
        Names names;
    } cases[] = {
        {"1. Q4 2024 Hiring Plan\n4. 2024 Q4 Recruitment Overview",
         "txt",
         "notes",
         {"Q4 2024 Hiring Plan", "2024 Q4 Recruitment Overview"}},
        {"2024 Budget", "txt", "notes", {"Budget"}},  // leading digits are numbering
        {"3) \"Beach Trip.JPG\"", "jpg", "img", {"Beach Trip"}},
        {"1: Notes: draft/final", "md", "x", {"Notes- draft-final"}},
        {"1. Trip\r\n2. trip\n3. TRIP\n", "jpg", "x", {"Trip"}},
        {"1. One A\n2. Two B\n3. Three C\n4. Four D\n5. Five E\n6. Six F",
         "txt",
         "x",
         {"One A", "Two B", "Three C", "Four D", "Five E"}},
        {"1. Document\n2. AI description of cat\n3. AI description photo",
         "png",
         "x",
         {"AI description of cat"}},
        {"1. notes\n2. ab\n3. `...Report...`\n4. \x01Tab\x7F"
         "bed\n",
         "txt",
         "Notes",
         {"Report", "Tabbed"}},
        {"- Über Straße", "txt", "x", {"- Über Straße"}},
        {"", "txt", "x", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_rename_suggestions(c.reply, c.extension, c.stem), c.names) << c.reply;
    }
    const std::string long_name(100, 'x');
    // A name of 100 characters is cut to 80, not rejected.
    EXPECT_EQ(parse_rename_suggestions("1. " + long_name, "txt", "a"), Names{std::string(80, 'x')});
}

}  // namespace
}  // namespace app_lib::llm
