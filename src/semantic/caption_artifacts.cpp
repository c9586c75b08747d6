/*
 * Recognises the captioner's artifact words and takes them out of text. Both removal functions
 * walk the text by code point, cut it into words at Unicode white space with word_end(), and ask
 * is_caption_artifact_word() about each. remove_caption_artifact_words() copies the original
 * spacing through, while scrub_caption_artifacts() drops it and builds its own.
 */
#include "semantic/caption_artifacts.h"

#include <algorithm>
#include <array>

#include <utf8proc.h>

#include "lib/utf8.h"

namespace app_lib::semantic {
namespace {

constexpr std::array<std::string_view, 6> kArtifactWords{"araf",   "arafe",   "arafed",
                                                         "araffe", "araffed", "araffes"};
// The length of "araffed" and "araffes"; it has to grow with any longer entry in the list.
constexpr std::size_t kLongestArtifact = 7;

struct CodePoint {
    char32_t value;  // U+FFFD for a byte that starts no valid character
    std::size_t length;
};

CodePoint code_point_at(std::string_view text, std::size_t pos) {
    utf8proc_int32_t value = 0;
    const auto read = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()) + pos,
                                       static_cast<utf8proc_ssize_t>(text.size() - pos), &value);
    // A length of 1 steps over the bad byte, so the loops always advance and the byte itself can
    // still be copied out.
    if (read <= 0) return {0xFFFD, 1};
    return {static_cast<char32_t>(value), static_cast<std::size_t>(read)};
}

bool is_letter(char32_t c) {
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_NL:
            return true;
        default:
            return false;
    }
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The end of the word that starts at `pos`: the next white space or the text's end.
std::size_t word_end(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        const CodePoint c = code_point_at(text, pos);
        if (utf8::is_white_space(c.value)) break;
        pos += c.length;
    }
    // Stops on a character boundary, and past `pos` whenever a non-space character starts there,
    // which both callers check first.
    return pos;
}

}  // namespace

bool is_caption_artifact_word(std::string_view word) {
    std::string letters;
    for (std::size_t pos = 0; pos < word.size();) {
        const CodePoint c = code_point_at(word, pos);
        pos += c.length;
        // Digits, punctuation and invalid bytes are skipped, so "araf-ed!" is compared as
        // "arafed".
        if (!is_letter(c.value)) continue;
        const utf8::LowerCase lower = utf8::to_lower(c.value);
        // Every artifact letter is ASCII: any other letter rules the word out.
        if (lower.first > 0x7F || lower.second != 0 || letters.size() == kLongestArtifact)
            return false;
        // The check above lets only ASCII through, so the cast to char loses nothing.
        letters.push_back(static_cast<char>(lower.first));
    }
    // A word without letters, such as "123", leaves `letters` empty and matches no entry.
    return std::ranges::find(kArtifactWords, letters) != kArtifactWords.end();
}

std::string remove_caption_artifact_words(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const CodePoint c = code_point_at(text, pos);
        if (utf8::is_white_space(c.value)) {
            // Copied by its byte length, so multi-byte white space and line breaks come through
            // unchanged.
            out.append(text.substr(pos, c.length));
            pos += c.length;
            continue;
        }
        const std::size_t end = word_end(text, pos);
        const std::string_view word = text.substr(pos, end - pos);
        pos = end;
        // In "a arafed cat" the blank after the word is skipped, which leaves "a cat". In "cat
        // arafed" followed by a line break there is none to skip, so the blank already written
        // after "cat" is taken back.
        if (!is_caption_artifact_word(word)) {
            out.append(word);
        } else if (pos < text.size() && is_blank(text[pos])) {
            while (pos < text.size() && is_blank(text[pos])) ++pos;
        } else {
            while (!out.empty() && is_blank(out.back())) out.pop_back();
        }
    }
    return out;
}

std::string scrub_caption_artifacts(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const CodePoint c = code_point_at(text, pos);
        if (utf8::is_white_space(c.value)) {
            pos += c.length;
            continue;
        }
        const std::size_t end = word_end(text, pos);
        const std::string_view word = text.substr(pos, end - pos);
        pos = end;
        if (is_caption_artifact_word(word)) continue;
        // The space goes before every word but the first one kept, so dropped words at either end
        // leave no stray blank.
        if (!out.empty()) out.push_back(' ');
        out.append(word);
    }
    return utf8::upper_first(out);
}

}  // namespace app_lib::semantic
