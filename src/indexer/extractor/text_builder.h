// The text that the markup readers (xml_text.h, rtf.h) build: characters as
// the document holds them, a single blank wherever the format separates
// words (white space, cells, tabs) and a line feed where it ends a line (a
// web page's blocks), never two in a row and never at either end.
#pragma once

#include <string>
#include <string_view>

#include "indexer/extractor/text_file.h"

namespace app_lib::indexer::extractor {

class TextBuilder {
  public:
    // Words on either side of this point are separate.
    void separate() {
        if (!text_.empty() && pending_ == Pending::nothing) pending_ = Pending::blank;
    }

    // The text after this point starts a new line.
    void end_line() {
        if (!text_.empty()) pending_ = Pending::line;
    }

    // Appends `chars` (UTF-8); each run of white space in them separates.
    void append(std::string_view chars) {
        std::size_t start = 0;
        for (std::size_t pos = 0; pos < chars.size();) {
            const std::size_t space = white_space_length(chars, pos);
            if (space == 0) {
                ++pos;
                continue;
            }
            append_word_part(chars.substr(start, pos - start));
            separate();
            pos += space;
            start = pos;
        }
        append_word_part(chars.substr(start));
    }

    std::string take() { return std::move(text_); }

  private:
    enum class Pending { nothing, blank, line };

    void append_word_part(std::string_view chars) {
        if (chars.empty()) return;
        if (pending_ != Pending::nothing) text_ += pending_ == Pending::line ? '\n' : ' ';
        pending_ = Pending::nothing;
        text_ += chars;
    }

    std::string text_;
    Pending pending_ = Pending::nothing;
};

}  // namespace app_lib::indexer::extractor
