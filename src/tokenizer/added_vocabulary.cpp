// Matching added tokens in text: leftmost-longest matches, with the single-word and
// strip-spaces options of each token.
#include "tokenizer/added_vocabulary.h"

#include <unordered_set>

#include "tokenizer/unicode.h"

namespace app_lib::tokenizer {
namespace {

// The character before `pos` / at `pos` is part of a word.
bool word_char_before(std::string_view text, size_t pos) {
    // The start of the text counts as a word boundary, so a single-word token may open it.
    if (pos == 0) return false;
    // Backs up over UTF-8 continuation bytes (10xxxxxx) to the lead byte: for "é" (C3 A9) and pos
    // 2, start goes from 1 to 0 and decode sees the whole character.
    size_t start = pos - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t cp;
    unicode::decode(text, start, cp);
    return cp == '_' || unicode::is_alphanumeric(cp);
}

bool word_char_at(std::string_view text, size_t pos) {
    if (pos >= text.size()) return false;
    char32_t cp;
    unicode::decode(text, pos, cp);
    return cp == '_' || unicode::is_alphanumeric(cp);
}

// Returns where the whitespace run ending at `pos` begins. pos moves only once a character has
// proved to be whitespace, so it comes back unchanged when there is none.
size_t skip_spaces_back(std::string_view text, size_t pos) {
    while (pos > 0) {
        size_t start = pos - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        char32_t cp;
        unicode::decode(text, start, cp);
        if (!unicode::is_whitespace(cp)) break;
        pos = start;
    }
    return pos;
}

size_t skip_spaces_forward(std::string_view text, size_t pos) {
    while (pos < text.size()) {
        char32_t cp;
        size_t len = unicode::decode(text, pos, cp);
        if (!unicode::is_whitespace(cp)) break;
        pos += len;
    }
    return pos;
}

}  // namespace

// Works in two passes: the first fills the pattern lists, the second builds the tries from views
// into them. The views need the lists complete, since a growing vector would move its strings.
AddedVocabulary::AddedVocabulary(std::vector<AddedToken> tokens, const Normalizer* normalizer)
    : tokens_(std::move(tokens)) {
    for (size_t i = 0; i < tokens_.size(); ++i) {
        const AddedToken& token = tokens_[i];
        // An empty token could match everywhere without advancing; it stays in tokens_ but cannot
        // be looked up by content or id.
        if (token.content.empty()) continue;
        // emplace keeps an existing entry, so among tokens with equal content or equal id the
        // first one answers lookups.
        by_content_.emplace(token.content, i);
        by_id_.emplace(token.id, i);
        Matcher& matcher = token.normalized ? normalized_ : raw_;
        std::string pattern = token.content;
        // The pattern must go through the same normalizer as the text it is compared with. Without
        // a normalizer the content is used as it stands, still in the second matcher.
        if (token.normalized && normalizer != nullptr) {
            NormalizedString text(pattern, 0);
            normalizer->normalize(text);
            pattern = text.get();
        }
        matcher.patterns.push_back(std::move(pattern));
        // Stays parallel to patterns: the trie stores the pattern number p, and this list leads
        // from p back to the token.
        matcher.token_index.push_back(i);
    }
    for (Matcher* matcher : {&raw_, &normalized_}) {
        std::vector<std::pair<std::string_view, uint32_t>> entries;
        // Among tokens with the same pattern, the first one wins.
        std::unordered_set<std::string_view> seen;
        for (size_t p = 0; p < matcher->patterns.size(); ++p) {
            std::string_view pattern = matcher->patterns[p];
            if (!pattern.empty() && seen.insert(pattern).second) {
                entries.emplace_back(pattern, static_cast<uint32_t>(p));
            }
        }
        matcher->trie.build(std::move(entries));
    }
}

// Appends the pieces of `text` to `out` in text order. `done` marks the end of what has been
// emitted, `pos` the place being tried. With token "<x>" and lstrip, "a <x> b" gives plain "a",
// token " <x>" and plain " b".
void AddedVocabulary::cut(const NormalizedString& text, const Matcher& matcher,
                          std::vector<Piece>& out) const {
    const std::string& s = text.get();
    auto push_plain = [&](size_t start, size_t end) {
        if (end > start) out.push_back(Piece{text.slice(start, end), {}, false});
    };
    size_t done = 0;
    for (size_t pos = 0; pos < s.size();) {
        int64_t best = -1;
        size_t best_len = 0;
        if (!matcher.empty()) {
            matcher.trie.common_prefixes(std::string_view(s).substr(pos),
                                         [&](size_t len, uint32_t pattern) {
                                             // Each reported prefix overwrites the one before, so
                                             // the longest match wins because the trie reports
                                             // shorter prefixes first.
                                             best = pattern;
                                             best_len = len;
                                         });
        }
        if (best < 0) {
            pos += unicode::char_len(static_cast<unsigned char>(s[pos]));
            continue;
        }
        const AddedToken& token = tokens_[matcher.token_index[static_cast<size_t>(best)]];
        size_t start = pos;
        size_t stop = pos + best_len;
        // Set before the single-word test, so a rejected match is skipped as a whole. `done` stays
        // behind, which leaves the skipped text in the next plain piece.
        pos = stop;
        if (token.single_word && (word_char_before(s, start) || word_char_at(s, stop))) continue;
        // Bounded by `done`, because the previous token may already have taken these spaces
        // through its rstrip.
        if (token.lstrip) start = std::max(skip_spaces_back(s, start), done);
        if (token.rstrip) stop = skip_spaces_forward(s, stop);
        push_plain(done, start);
        NormalizedString piece = text.slice(start, stop);
        std::string value = piece.get();
        // Read before value is moved into the token; the token's offsets are relative to its own
        // piece, from 0 to len.
        size_t len = value.size();
        out.push_back(Piece{std::move(piece), {Token{token.id, std::move(value), 0, len}}, true});
        done = stop;
        pos = stop;
    }
    push_plain(done, s.size());
}

void AddedVocabulary::extract_and_normalize(std::string_view text, const Normalizer* normalizer,
                                            PreTokenizedString& out) const {
    out.pieces.clear();
    NormalizedString whole(text, 0);
    if (raw_.empty()) {
        out.pieces.push_back(Piece{std::move(whole), {}, false});
    } else {
        cut(whole, raw_, out.pieces);
    }
    // The callback hands back exactly one part per piece: it normalizes in place and splits
    // nothing.
    out.split([&](NormalizedString& piece, std::vector<NormalizedString>& parts) {
        if (normalizer != nullptr) normalizer->normalize(piece);
        parts.push_back(std::move(piece));
    });
    if (normalized_.empty()) return;
    std::vector<Piece> result;
    result.reserve(out.pieces.size());
    for (auto& piece : out.pieces) {
        // Tokens found on the raw text pass through whole and are not searched again.
        if (piece.tokenized) {
            result.push_back(std::move(piece));
        } else {
            cut(piece.text, normalized_, result);
        }
    }
    out.pieces = std::move(result);
}

std::optional<uint32_t> AddedVocabulary::token_to_id(std::string_view content) const {
    auto it = by_content_.find(content);
    return it == by_content_.end() ? std::nullopt : std::optional<uint32_t>(tokens_[it->second].id);
}

// The returned view points into tokens_, so it must not outlive this vocabulary.
std::optional<std::string_view> AddedVocabulary::id_to_token(uint32_t id) const {
    auto it = by_id_.find(id);
    return it == by_id_.end() ? std::nullopt
                              : std::optional<std::string_view>(tokens_[it->second].content);
}

bool AddedVocabulary::is_special(std::string_view content) const {
    auto it = by_content_.find(content);
    return it != by_content_.end() && tokens_[it->second].special;
}

}  // namespace app_lib::tokenizer
