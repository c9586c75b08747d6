// Decoding through glibc's iconv, which knows every code page these formats
// name; each Decoder owns its conversion descriptor, so that none is shared.
#include "indexer/extractor/code_pages.h"

#include <iconv.h>
#include <uchardet.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "lib/utf8.h"

namespace app_lib::indexer::extractor {
namespace {

// Turns text in legacy encodings into UTF-8 and finds the iconv name to decode it with. A font
// charset maps to a code page number, and that number to an encoding name, through two constant
// tables. A Decoder opens its descriptor once, and each append runs bytes through it while
// counting what had to be replaced. The free functions for decoding and for testing bytes each
// build a Decoder for a single call, while detection asks uchardet for a name when the bytes come
// without one.
constexpr std::string_view replacement = "\xEF\xBF\xBD";
// What iconv_open gives for an encoding it does not know.
void* const no_descriptor = reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));

struct CodePage {
    std::uint32_t number;
    std::string_view encoding;
};

constexpr CodePage code_pages[] = {
    {437, "CP437"},       {850, "CP850"},     {852, "CP852"},        {866, "CP866"},
    {874, "CP874"},       {932, "CP932"},     {936, "CP936"},        {949, "CP949"},
    {950, "CP950"},       {1200, "UTF-16LE"}, {1250, "CP1250"},      {1251, "CP1251"},
    {1252, "CP1252"},     {1253, "CP1253"},   {1254, "CP1254"},      {1255, "CP1255"},
    {1256, "CP1256"},     {1257, "CP1257"},   {1258, "CP1258"},      {1361, "CP1361"},
    {10000, "MACINTOSH"}, {20127, "ASCII"},   {28591, "ISO-8859-1"}, {65001, "UTF-8"},
};

// The second number of each pair must also stand in code_pages, because the name is looked up
// there: 204 gives 1251, which gives "CP1251".
constexpr std::pair<std::uint32_t, std::uint32_t> charset_code_pages[] = {
    {0, 1252},   {77, 10000}, {128, 932},  {129, 949},  {130, 1361}, {134, 936},
    {136, 950},  {161, 1253}, {162, 1254}, {163, 1258}, {177, 1255}, {178, 1256},
    {186, 1257}, {204, 1251}, {222, 874},  {238, 1250}, {254, 437},  {255, 850},
};

// What uchardet names, read as the encoding that pages so labelled are in.
constexpr std::pair<std::string_view, std::string_view> detected_supersets[] = {
    {"ISO-8859-1", "CP1252"},
    {"SHIFT_JIS", "CP932"},
    {"EUC-KR", "CP949"},
    {"BIG5", "CP950"},
};

}  // namespace

// The ranges choose one to four bytes, the first carrying the top bits and each later one six
// more. U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82 AC.
void append_code_point(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        if (code_point >= 0xD800 && code_point < 0xE000) {
            out += replacement;
            return;
        }
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x110000) {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += replacement;
    }
}

std::string_view code_page_encoding(std::uint32_t code_page) {
    for (const CodePage& page : code_pages) {
        if (page.number == code_page) return page.encoding;
    }
    return {};
}

std::string_view font_charset_encoding(std::uint32_t charset) {
    for (const auto& [set, code_page] : charset_code_pages) {
        if (set == charset) return code_page_encoding(code_page);
    }
    return {};
}

// encoding_ is declared before iconv_ and so is built first; iconv_open needs its terminating
// null, which a string_view does not promise.
Decoder::Decoder(std::string_view encoding)
    : encoding_(encoding), iconv_(::iconv_open("UTF-8", encoding_.c_str())) {}

Decoder::~Decoder() {
    if (iconv_ != no_descriptor) ::iconv_close(static_cast<iconv_t>(iconv_));
}

bool Decoder::known() const {
    return iconv_ != no_descriptor;
}

void Decoder::append(std::string& out, std::string_view bytes) {
    if (iconv_ == no_descriptor) return utf8::append_lossy(out, bytes);
    const auto handle = static_cast<iconv_t>(iconv_);
    // iconv takes a non-const pointer but does not write to the input.
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char buffer[4096];
    while (in_left > 0) {
        char* to = buffer;
        std::size_t to_left = sizeof buffer;
        const std::size_t result = ::iconv(handle, &in, &in_left, &to, &to_left);
        // Appended before the result is examined, because a call that stops at a bad sequence has
        // already converted the text in front of it.
        out.append(buffer, static_cast<std::size_t>(to - buffer));
        // E2BIG only means that the buffer is full: `in` and `in_left` already stand at the unread
        // bytes, so the next round carries on there.
        if (result != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        // An invalid or cut-off sequence: one replacement, then the next byte.
        out += replacement;
        // A sequence cut off at the end of `bytes` counts as well, so a character must not be
        // split between two calls.
        ++replaced_;
        ++in;
        --in_left;
        ::iconv(handle, nullptr, nullptr, nullptr, nullptr);
    }
}

void append_decoded(std::string& out, std::string_view bytes, std::string_view encoding) {
    Decoder(encoding).append(out, bytes);
}

bool decodes_cleanly(std::string_view bytes, std::string_view encoding) {
    Decoder decoder(encoding);
    // Tested first because append would read the bytes as UTF-8 for an unknown encoding and could
    // leave the count at zero.
    if (!decoder.known()) return false;
    std::string ignored;
    decoder.append(ignored, bytes);
    return decoder.replaced() == 0;
}

std::string detected_encoding(std::string_view bytes) {
    const uchardet_t detector = uchardet_new();
    if (detector == nullptr) return {};
    std::string found;
    if (uchardet_handle_data(detector, bytes.data(), bytes.size()) == 0) {
        uchardet_data_end(detector);
        // Copied into a string here, since the detector owns the returned characters and is
        // deleted below.
        found = uchardet_get_charset(detector);
    }
    uchardet_delete(detector);
    // Browsers read these labels as the supersets Windows wrote.
    for (const auto& [label, superset] : detected_supersets) {
        if (found == label) return std::string(superset);
    }
    // Plain ASCII also gives an empty name, the same answer as no finding.
    return found == "ASCII" ? std::string() : found;
}

}  // namespace app_lib::indexer::extractor
