// The artifact words of the captioner: which words count, and their removal
// from chunk texts with every other byte kept.
#include <gtest/gtest.h>

#include "semantic/caption_artifacts.h"

namespace app_lib::semantic {
namespace {

// Punctuation around or inside a word is skipped, so "ar-afed" counts as arafed. Other letters are
// not skipped: the é makes "arafé" a different word from araf.
TEST(CaptionArtifacts, WordsCountByTheirLettersAlone) {
    for (std::string_view word : {"araf", "arafe", "arafed", "araffe", "araffed", "araffes",
                                  "ARAFED,", "(Araffe)", "“arafed”", "ar-afed"}) {
        EXPECT_TRUE(is_caption_artifact_word(word)) << word;
    }
    // Near misses: longer words that contain an artifact, a form that is not on the list, and
    // inputs without a single letter.
    for (std::string_view word : {"carafe", "Arafat", "arafeds", "araff", "arafé", "", "…"}) {
        EXPECT_FALSE(is_caption_artifact_word(word)) << word;
    }
}

TEST(CaptionArtifacts, RemovalKeepsEveryOtherByte) {
    struct Case {
        std::string_view text;
        std::string_view cleaned;
    };
    // A removed word takes the blanks on one side with it. In "an arafed\nman" the space goes and
    // the newline stays; between two double spaces, one pair remains.
    const Case cases[] = {
        {"The arafed dog runs", "The dog runs"},
        {"arafed dog", "dog"},
        {"ARAFED, dog", "dog"},
        {"a man on an arafed", "a man on an"},
        {"an arafed araffe dog", "an dog"},
        {"dog arafed araffe", "dog"},
        {"arafed araffes", ""},
        {"line one\narafed line two\n", "line one\nline two\n"},
        {"photo of an arafed\nman", "photo of an\nman"},
        {"two  spaces  arafed  here", "two  spaces  here"},
        {"x\tarafe\ty", "x\ty"},
        {"a carafe of water", "a carafe of water"},
        {"Arafat  speaks\n\nlower case start", "Arafat  speaks\n\nlower case start"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(remove_caption_artifact_words(c.text), c.cleaned) << c.text;
}

}  // namespace
}  // namespace app_lib::semantic
