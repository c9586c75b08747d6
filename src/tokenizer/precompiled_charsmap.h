// The char map of SentencePiece models ("Precompiled" normalizer): a double-array trie over
// UTF-8 sequences whose values point into a table of NUL-terminated replacement texts.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"

namespace app_lib::tokenizer {

class PrecompiledCharsmap {
  public:
    // `blob` is the decoded charsmap: a little-endian u32 trie size in bytes, the trie units,
    // then the replacement texts. An empty blob gives an empty map.
    static Result<PrecompiledCharsmap> parse(std::string_view blob);

    bool empty() const { return trie_.empty(); }

    // Replacement of `text` when one of the map's keys is a prefix of it (the shortest such);
    // a replacement that is not valid UTF-8 counts as none.
    std::optional<std::string_view> lookup(std::string_view text) const;

  private:
    std::vector<uint32_t> trie_;
    std::string replacements_;
};

}  // namespace app_lib::tokenizer
