// A byte-level BPE tokenizer.json for generated models: GPT-2's 256 byte
// symbols on the first ids, chosen words on theirs, filler words "w<id>" on the
// rest, and special added tokens on the last ids. Without merges, a text is
// encoded byte by byte.
#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

namespace app_lib::test {

// `words` are in byte-level form: "Ġdog" is " dog".
nlohmann::json byte_level_tokenizer_json(size_t vocab_size, std::span<const char* const> specials,
                                         const std::map<size_t, std::string>& words = {});

}  // namespace app_lib::test
