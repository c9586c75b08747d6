// The check of addresses opened with the system.
#include "shell/open_addresses.h"

#include <array>
#include <cctype>
#include <optional>
#include <string>

#include "lib/utf8.h"

namespace app_lib::shell {
namespace {

constexpr std::array<std::string_view, 4> kSchemes = {"mailto:", "tel:", "http://", "https://"};

bool is_word_character(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool has_control_character(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Escapes decoded where they are well formed, the rest kept as it stands.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = text[i] == '%' && i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
        const int low = high >= 0 ? hex_value(text[i + 2]) : -1;
        if (low < 0) {
            out += text[i];
            continue;
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// Decoded until nothing changes, so that an escape of an escape ("%2561")
// reads as what a program decoding it again would see; none for text still
// escaped after a few rounds, which no genuine address is.
std::optional<std::string> fully_decoded(std::string_view text) {
    constexpr int kRounds = 8;
    std::string decoded(text);
    for (int round = 0; round < kRounds; ++round) {
        std::string next = percent_decoded(decoded);
        if (next == decoded) return decoded;
        decoded = std::move(next);
    }
    return std::nullopt;
}

// True unless every field of the mail address's query is a subject or a
// body: mail programs take further fields (attachments among them) under
// names and separators of their own, so only these two are let through,
// judged on the fully decoded text in any letter case.
bool asks_for_more_than_a_message(std::string_view mail_address) {
    const std::optional<std::string> plain = fully_decoded(mail_address);
    if (!plain) return true;
    const std::string decoded = lowered(*plain);
    const std::size_t query = decoded.find('?');
    if (query == std::string::npos) return false;
    std::string_view fields = std::string_view(decoded).substr(query + 1);
    while (true) {
        const std::size_t end = fields.find_first_of("&;");
        const std::string_view field = fields.substr(0, end);
        const std::string_view name = field.substr(0, field.find('='));
        if (!field.empty() && name != "subject" && name != "body") return true;
        if (end == std::string_view::npos) return false;
        fields.remove_prefix(end + 1);
    }
}

}  // namespace

bool names_external_scheme(std::string_view target) {
    const std::string lower = lowered(target.substr(0, 8));
    for (std::string_view scheme : kSchemes) {
        if (std::string_view(lower).starts_with(scheme)) return true;
    }
    return false;
}

bool may_open_externally(std::string_view target) {
    if (has_control_character(target) || !utf8::is_valid(target)) return false;
    for (std::string_view scheme : kSchemes) {
        if (!target.starts_with(scheme)) continue;
        const std::string_view rest = target.substr(scheme.size());
        // \w+ then .+: a word character, then at least one more character.
        if (rest.size() < 2 || !is_word_character(rest[0])) return false;
        return scheme != "mailto:" || !asks_for_more_than_a_message(target);
    }
    return false;
}

}  // namespace app_lib::shell
