// The input as a list of pieces on its way to the model: pieces are split further by the
// pre-tokenizers and finally carry their tokens (added tokens carry theirs from the start).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tokenizer/normalized_string.h"

namespace app_lib::tokenizer {

// A token of the model or an added token; `start`/`end` are bytes of its piece's normalized text.
struct Token {
    uint32_t id;
    std::string value;
    size_t start;
    size_t end;
};

struct Piece {
    NormalizedString text;
    std::vector<Token> tokens;
    bool tokenized = false;
};

class PreTokenizedString {
public:
    std::vector<Piece> pieces;

    // Replaces every piece not yet tokenized by the pieces `cut(text, out)` appends; empty
    // pieces are dropped.
    template <typename Cut>
    void split(Cut&& cut) {
        thread_local std::vector<NormalizedString> parts;
        std::vector<Piece> next;
        next.reserve(pieces.size());
        for (auto& piece : pieces) {
            if (piece.tokenized) {
                next.push_back(std::move(piece));
                continue;
            }
            parts.clear();
            cut(piece.text, parts);
            for (auto& part : parts) {
                if (!part.empty()) next.push_back(Piece{std::move(part), {}, false});
            }
        }
        pieces = std::move(next);
    }

    template <typename Rewrite>
    void normalize(Rewrite&& rewrite) {
        for (auto& piece : pieces) {
            if (!piece.tokenized) rewrite(piece.text);
        }
    }
};

}  // namespace app_lib::tokenizer
