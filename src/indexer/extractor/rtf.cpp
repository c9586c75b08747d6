// One pass over the bytes with a stack of group states (no recursion, so a
// file of deeply nested groups cannot exhaust the stack). Consecutive \'hh
// bytes are decoded together, so that double-byte code pages read whole
// characters.
#include "indexer/extractor/rtf.h"

#include <charconv>
#include <optional>
#include <unordered_map>
#include <vector>

#include "indexer/extractor/code_pages.h"
#include "indexer/extractor/text_builder.h"
#include "indexer/extractor/text_file.h"

namespace app_lib::indexer::extractor {
namespace {

// Destinations whose text no reader sees. Any other destination marked
// with \* is skipped as well, as the format asks of readers that do not know it.
constexpr std::string_view skipped_destinations[] = {
    "atnauthor",
    "atndate",
    "atnid",
    "bkmkend",
    "bkmkstart",
    "colortbl",
    "datafield",
    "datastore",
    "filetbl",
    "fldinst",
    "fonttbl",
    "formfield",
    "generator",
    "info",
    "latentstyles",
    "listoverridetable",
    "listtable",
    "listtext",
    "nonshppict",
    "objclass",
    "objdata",
    "pgdsctbl",
    "pict",
    "pn",
    "pntext",
    "revtbl",
    "rsidtbl",
    "shprslt",
    "sp",
    "stylesheet",
    "tc",
    "themedata",
    "colorschememapping",
    "xe",
    "xmlnstbl",
};

// Starred destinations whose groups hold text: a shape's instructions hold
// the text of a text box.
constexpr std::string_view kept_starred_destinations[] = {"shpinst"};

constexpr std::string_view line_ending_words[] = {"par", "line",    "sect",  "page",
                                                  "row", "nestrow", "column"};
constexpr std::string_view separating_words[] = {"cell",    "nestcell", "tab",
                                                 "emspace", "enspace",  "qmspace"};

struct WordText {
    std::string_view word;
    std::string_view text;
};

constexpr WordText character_words[] = {
    {"emdash", "\xE2\x80\x94"},    {"endash", "\xE2\x80\x93"}, {"bullet", "\xE2\x80\xA2"},
    {"lquote", "\xE2\x80\x98"},    {"rquote", "\xE2\x80\x99"}, {"ldblquote", "\xE2\x80\x9C"},
    {"rdblquote", "\xE2\x80\x9D"},
};

template <std::size_t N>
bool contains(const std::string_view (&words)[N], std::string_view word) {
    for (std::string_view entry : words) {
        if (entry == word) return true;
    }
    return false;
}

std::optional<int> hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_double_byte(std::string_view encoding) {
    return encoding == "CP932" || encoding == "CP936" || encoding == "CP949" ||
           encoding == "CP950" || encoding == "CP1361";
}

struct GroupState {
    std::uint32_t fallback_length = 1;  // \ucN: characters that follow each \uN
    int font = -1;                      // \fN; -1 for the default font
    int associated_font = -1;           // \afN
    bool double_byte_run = false;       // after \dbch, before \loch or \hich
    bool ignored = false;               // in a destination without text
    bool hidden = false;                // \v
    bool font_table = false;
};

class RtfReader {
  public:
    explicit RtfReader(std::string_view rtf) : rtf_(rtf) {}

    std::string run() {
        while (pos_ < rtf_.size()) {
            const char c = rtf_[pos_];
            if (c == '{') {
                open_group();
            } else if (c == '}') {
                close_group();
            } else if (c == '\\') {
                control();
            } else {
                ++pos_;
                character(c);
            }
        }
        flush_bytes();
        return builder_.take();
    }

  private:
    GroupState& state() { return groups_.back(); }

    bool shows_text() { return !state().ignored && !state().hidden; }

    void open_group() {
        flush_bytes();
        ++pos_;
        fallback_left_ = 0;
        groups_.push_back(groups_.back());
        destination_pending_ = true;
        starred_ = false;
    }

    void close_group() {
        flush_bytes();
        ++pos_;
        fallback_left_ = 0;
        if (groups_.size() > 1) groups_.pop_back();
        destination_pending_ = false;
    }

    void character(char c) {
        if (c == '\r' || c == '\n' || c == '\0') return;
        destination_pending_ = false;
        if (fallback_left_ > 0) {
            --fallback_left_;
            return;
        }
        if (!shows_text()) return;
        if (c == '\t') return separate();
        if (static_cast<unsigned char>(c) >= 0x80) return byte(c);
        flush_bytes();
        builder_.append(std::string_view(&c, 1));
    }

    void byte(char c) {
        if (bytes_.empty()) bytes_encoding_ = byte_encoding();
        bytes_ += c;
    }

    void flush_bytes() {
        if (bytes_.empty()) return;
        if (!decoder_ || decoder_->encoding() != bytes_encoding_) decoder_.emplace(bytes_encoding_);
        std::string decoded;
        decoder_->append(decoded, bytes_);
        builder_.append(decoded);
        bytes_.clear();
    }

    void separate() {
        flush_bytes();
        builder_.separate();
    }

    void end_line() {
        flush_bytes();
        builder_.end_line();
    }

    // The encoding of \'hh bytes here: the font's code page, the associated
    // font's within a double-byte run, else the document's.
    std::string_view byte_encoding() {
        const GroupState& group = state();
        if (group.double_byte_run) {
            const std::string_view associated = font_encoding(group.associated_font);
            if (is_double_byte(associated)) return associated;
        }
        const std::string_view font = font_encoding(group.font < 0 ? default_font_ : group.font);
        return font.empty() ? document_encoding_ : font;
    }

    std::string_view font_encoding(int font) const {
        const auto found = font_encodings_.find(font);
        return found == font_encodings_.end() ? std::string_view() : found->second;
    }

    void control() {
        ++pos_;
        if (pos_ >= rtf_.size()) return;
        const char c = rtf_[pos_];
        if (is_letter(c)) return control_word();
        ++pos_;
        if (c == '\'') return hex_byte();
        if (c == '*') {
            starred_ = true;
            return;
        }
        destination_pending_ = false;
        if (fallback_left_ > 0) {
            --fallback_left_;
            return;
        }
        if (!shows_text()) return;
        switch (c) {
            case '\\':
            case '{':
            case '}':
                flush_bytes();
                builder_.append(std::string_view(&c, 1));
                break;
            case '~':
                separate();
                break;
            case '\n':  // a backslash before a line end is a paragraph
            case '\r':
                end_line();
                break;
            case '_':
                flush_bytes();
                builder_.append("-");
                break;
            default:  // \- optional hyphen, \: index subentry, \| formula
                break;
        }
    }

    void hex_byte() {
        destination_pending_ = false;
        if (pos_ + 2 > rtf_.size()) {
            pos_ = rtf_.size();
            return;
        }
        const auto high = hex_digit(rtf_[pos_]), low = hex_digit(rtf_[pos_ + 1]);
        pos_ += 2;
        if (fallback_left_ > 0) {
            --fallback_left_;
            return;
        }
        if (!high || !low || !shows_text()) return;
        byte(static_cast<char>(*high * 16 + *low));
    }

    void control_word() {
        const std::size_t start = pos_;
        while (pos_ < rtf_.size() && is_letter(rtf_[pos_])) ++pos_;
        const std::string_view word = rtf_.substr(start, pos_ - start);
        std::optional<int> parameter;
        const std::size_t number_start = pos_;
        if (pos_ < rtf_.size() && rtf_[pos_] == '-') ++pos_;
        while (pos_ < rtf_.size() && rtf_[pos_] >= '0' && rtf_[pos_] <= '9') ++pos_;
        if (pos_ > number_start) {
            int value = 0;
            const auto [end, error] =
                std::from_chars(rtf_.data() + number_start, rtf_.data() + pos_, value);
            if (error == std::errc() && end == rtf_.data() + pos_) parameter = value;
        }
        if (pos_ < rtf_.size() && rtf_[pos_] == ' ') ++pos_;
        if (word == "bin") return skip_binary(parameter.value_or(0));
        if (std::exchange(destination_pending_, false) && destination(word)) return;
        if (fallback_left_ > 0 && word != "u") {
            --fallback_left_;
            return;
        }
        apply(word, parameter);
    }

    // Enters the destination that `word` opens; false for a group that
    // stays text.
    bool destination(std::string_view word) {
        const bool starred = std::exchange(starred_, false);
        const bool skipped = contains(skipped_destinations, word) ||
                             (starred && !contains(kept_starred_destinations, word));
        if (!skipped) return false;
        flush_bytes();
        state().ignored = true;
        state().font_table = word == "fonttbl";
        return true;
    }

    void skip_binary(int length) {
        destination_pending_ = false;
        if (length <= 0) return;
        pos_ = std::min(rtf_.size(), pos_ + static_cast<std::size_t>(length));
    }

    void apply(std::string_view word, std::optional<int> parameter) {
        GroupState& group = state();
        if (word == "u" && parameter) return unicode(*parameter);
        if (word == "uc" && parameter && *parameter >= 0) {
            group.fallback_length = static_cast<std::uint32_t>(*parameter);
        } else if (word == "f" && parameter) {
            flush_bytes();
            (group.font_table ? defined_font_ : group.font) = *parameter;
        } else if (group.font_table && (word == "fcharset" || word == "cpg") && parameter) {
            const std::string_view encoding =
                word == "cpg" ? code_page_encoding(static_cast<std::uint32_t>(*parameter))
                              : font_charset_encoding(static_cast<std::uint32_t>(*parameter));
            if (!encoding.empty()) font_encodings_[defined_font_] = encoding;
        } else if (word == "af" && parameter) {
            flush_bytes();
            group.associated_font = *parameter;
        } else if (word == "dbch" || word == "loch" || word == "hich") {
            flush_bytes();
            group.double_byte_run = word == "dbch";
        } else if (word == "deff" && parameter) {
            default_font_ = *parameter;
        } else if (word == "ansicpg" && parameter) {
            const std::string_view encoding =
                code_page_encoding(static_cast<std::uint32_t>(*parameter));
            if (!encoding.empty()) document_encoding_ = encoding;
        } else if (word == "mac" || word == "pc" || word == "pca") {
            document_encoding_ = word == "mac" ? "MACINTOSH" : word == "pc" ? "CP437" : "CP850";
        } else if (word == "v") {
            group.hidden = parameter.value_or(1) != 0;
        } else if (word == "plain") {
            group.hidden = false;
            group.font = -1;
        } else if (shows_text()) {
            text_word(word);
        }
    }

    void text_word(std::string_view word) {
        if (contains(line_ending_words, word)) return end_line();
        if (contains(separating_words, word)) return separate();
        for (const WordText& character : character_words) {
            if (character.word != word) continue;
            flush_bytes();
            builder_.append(character.text);
            return;
        }
    }

    void unicode(int parameter) {
        fallback_left_ = state().fallback_length;
        if (!shows_text()) return;
        flush_bytes();
        // A signed 16-bit parameter: -4064 is U+F020.
        char32_t unit = static_cast<char32_t>(parameter < 0 ? parameter + 65536 : parameter);
        if (unit >= 0xD800 && unit < 0xDC00) {
            high_surrogate_ = unit;
            return;
        }
        if (unit >= 0xDC00 && unit < 0xE000 && high_surrogate_) {
            unit = 0x10000 + ((*high_surrogate_ - 0xD800) << 10) + (unit - 0xDC00);
        }
        high_surrogate_.reset();
        std::string chars;
        append_code_point(chars, unit);
        builder_.append(chars);
    }

    std::string_view rtf_;
    std::size_t pos_ = 0;
    std::vector<GroupState> groups_{GroupState{}};
    bool destination_pending_ = false;  // the group's first control word is next
    bool starred_ = false;
    std::uint32_t fallback_left_ = 0;  // fallback characters of \uN still to skip
    std::optional<char32_t> high_surrogate_;
    std::string bytes_;  // \'hh bytes not yet decoded
    std::string_view bytes_encoding_;
    std::optional<Decoder> decoder_;  // of the last bytes decoded
    std::string_view document_encoding_ = "CP1252";
    int default_font_ = 0;
    int defined_font_ = 0;  // the font table entry being read
    std::unordered_map<int, std::string_view> font_encodings_;
    TextBuilder builder_;
};

}  // namespace

std::string rtf_to_text(std::string_view rtf) {
    return RtfReader(rtf).run();
}

Result<ExtractedContent> extract_rtf(const std::filesystem::path& path) {
    auto bytes = read_text_file_bytes(path);
    if (!bytes) return fail(bytes.error());
    if (!bytes->starts_with("{\\rtf"))
        return ExtractedContent{text_file_text(std::move(*bytes)), std::nullopt};
    return ExtractedContent{rtf_to_text(*bytes), std::nullopt};
}

}  // namespace app_lib::indexer::extractor
