// The text of a run's generated ids, decoded as they come, for the decoding
// loop. A step decodes only the ids since the text last grew, with the id before
// them for context (decoders treat a text's first token apart), so its cost does
// not grow with the answer. The text grows only by whole characters: a decode
// that ends inside a multi-byte character (rendered as U+FFFD) waits for the ids
// that complete it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "tokenizer/tokenizer.h"

namespace app_lib::llm {

class GeneratedText {
  public:
    explicit GeneratedText(const tokenizer::Tokenizer& tokenizer) : tokenizer_(tokenizer) {}

    // `ids`: every generated id so far, the previous call's and one or more new
    // ones. True when the text has grown (it only ever grows at its end). A
    // failed decode leaves the text as it was.
    bool update(std::span<const std::uint32_t> ids);

    const std::string& text() const { return text_; }

  private:
    const tokenizer::Tokenizer& tokenizer_;
    std::size_t context_start_ = 0;  // first id of the decoded window
    std::size_t read_ = 0;           // ids before this one are in the text
    std::string text_;
};

}  // namespace app_lib::llm
