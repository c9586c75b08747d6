/*
 * Builds the JSON of a tokenizer whose vocabulary fills every id below `vocab_size`. It first
 * derives one printable symbol per byte, then gives out the ids in order: symbols, chosen or
 * filler words, and last the special tokens, which go into the added tokens and not into the
 * model's vocabulary.
 */
#include "support/byte_level_tokenizer.h"

#include <vector>

#include <fmt/format.h>

namespace app_lib::test {

nlohmann::json byte_level_tokenizer_json(size_t vocab_size, std::span<const char* const> specials,
                                         const std::map<size_t, std::string>& words) {
    std::vector<std::string> symbols;
    int next = 256;
    for (int b = 0; b < 256; ++b) {
        // GPT-2's printable stand-ins for bytes.
        const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || b >= 174;
        // Bytes without a printable form take the codes from 256 up in byte order: the space, byte
        // 32, becomes 288, which is "Ġ".
        const int code = printable ? b : next++;
        std::string utf8;
        if (code < 0x80) {
            utf8 += static_cast<char>(code);
        } else {
            // Two UTF-8 bytes are enough, as the 68 replaced bytes end at code 323. Code 288 gives
            // C4 A0.
            utf8 += static_cast<char>(0xC0 | (code >> 6));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        }
        symbols.push_back(utf8);
    }
    // `vocab_size` must be at least the number of specials, or this unsigned difference wraps
    // around. With 300 ids and 2 specials, the specials get 298 and 299.
    const size_t first_special = vocab_size - specials.size();
    nlohmann::json vocab = nlohmann::json::object();
    for (size_t id = 0; id < first_special; ++id) {
        if (id < symbols.size()) {
            // Symbols come first, so an entry of `words` below id 256 has no effect.
            vocab[symbols[id]] = id;
        } else if (auto word = words.find(id); word != words.end()) {
            // The text is the key, so words must differ from each other and from the symbols; a
            // repeated one would keep only its last id.
            vocab[word->second] = id;
        } else {
            vocab[fmt::format("w{}", id)] = id;
        }
    }
    nlohmann::json added = nlohmann::json::array();
    for (size_t i = 0; i < specials.size(); ++i) {
        added.push_back({{"id", first_special + i},
                         {"content", specials[i]},
                         {"single_word", false},
                         {"lstrip", false},
                         {"rstrip", false},
                         {"normalized", false},
                         {"special", true}});
    }
    // nlohmann::json turns a braced list of pairs that start with a string into an object, which
    // is why the nested braces need no explicit type.
    return {{"version", "1.0"},
            {"truncation", nullptr},
            {"padding", nullptr},
            {"added_tokens", added},
            {"normalizer", nullptr},
            {"pre_tokenizer",
             {{"type", "ByteLevel"},
              {"add_prefix_space", false},
              {"trim_offsets", true},
              {"use_regex", true}}},
            {"post_processor", nullptr},
            {"decoder",
             {{"type", "ByteLevel"},
              {"add_prefix_space", true},
              {"trim_offsets", true},
              {"use_regex", true}}},
            {"model",
             {{"type", "BPE"},
              {"dropout", nullptr},
              {"unk_token", nullptr},
              {"continuing_subword_prefix", nullptr},
              {"end_of_word_suffix", nullptr},
              {"fuse_unk", false},
              {"byte_fallback", false},
              {"vocab", vocab},
              {"merges", nlohmann::json::array()}}}};
}

}  // namespace app_lib::test
