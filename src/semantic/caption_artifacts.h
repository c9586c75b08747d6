// The artifact words of the image captioner: a family built on the letters
// "araf" ("arafed", "araffe", ...) that its captions sometimes carry and that
// must not reach keyword search.
#pragma once

#include <string>
#include <string_view>

namespace app_lib::semantic {

// Whether a word (no white space inside) is one of araf, arafe, arafed,
// araffe, araffed and araffes once its letters are lower-cased and its other
// characters ignored: "ARAFED," is, "carafe" and "Arafat" are not.
bool is_caption_artifact_word(std::string_view word);

// The text without its artifact words, every other byte kept: each removed
// word takes the blanks (spaces, tabs) that follow it, or at a line's end those
// before it, so that it leaves no gap; line breaks and other spacing stay.
std::string remove_caption_artifact_words(std::string_view text);

// A new caption cleaned: its words (split at runs of Unicode white space) without
// the artifact words, joined by single spaces, the first character upper-cased
// (full mapping); the empty text when no word is left.
std::string scrub_caption_artifacts(std::string_view text);

}  // namespace app_lib::semantic
