// Documents that real programs wrote (tests/fixtures/extraction, made by
// tools/extraction/make_fixtures.sh), extracted as the program extracts
// them: through the extractor worker. Each must yield what a person reading
// it sees, as whole words, and none of its markup; a protected one must be
// refused by its cause.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "indexer/extraction_job.h"

namespace app_lib::indexer {
namespace {

using namespace std::chrono_literals;

struct RealDocument {
    std::string_view file;
    std::vector<std::string_view> seen;    // each found as whole words
    std::vector<std::string_view> absent;  // found nowhere
    std::string_view refusal = {};         // part of the error of a refused file
};

// The word-processor fixtures all carry the python-docx document's text.
const std::vector<std::string_view> report_text = {
    "Quarterly \xC3\x9C"
    "bersicht",
    "Foobar and BigCompany met in za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 time.",
    "\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD\xE3\x81\xAE\xE4\xBC\x9A\xE8\xAD\xB0",
    "before after tabbed",
    "Alpha Beta Gamma Delta",
    "Fish & chips cost <5 \xE2\x82\xAC, \xE2\x80\x9Cquoted\xE2\x80\x9D.",
};

std::vector<std::string_view> with(std::vector<std::string_view> strings,
                                   std::initializer_list<std::string_view> more) {
    strings.insert(strings.end(), more);
    return strings;
}

constexpr std::string_view zurich = "Z\xC3\xBCrich";
constexpr std::string_view krakow = "Krak\xC3\xB3w";
constexpr std::string_view tokyo_meeting =
    "\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD\xE3\x81\xAE\xE4\xBC\x9A\xE8\xAD\xB0";
constexpr std::string_view final_words = "Schlusswort za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87";

// The Calc workbook as a workbook reader renders its rows.
const std::vector<std::string_view> calc_rows = {
    "Region | Revenue | Opened | Closes | Audited | Doubled",
    "Z\xC3\xBCrich | 1234.5 | 2009-10-01 | 20:24:00 | 2024-01-01 12:00:00 | 2469",
    "Krak\xC3\xB3w | 42 | 1999-12-31 | 07:05:30 | 2010-06-15 08:30:00 | 84",
    "BigCompany",
    tokyo_meeting,
    final_words,
    "after the long one",
};
const std::vector<std::string_view> serial_numbers = {"40087", "45292", "0.85"};
const std::vector<std::string_view> markup = {"<p",    "</", "\\par", "\\u",           "fonttbl",
                                              "&amp;", "&#", "{",     "margin-bottom", "font-size"};
const std::vector<std::string_view> slides = {
    "Foobar roadmap",
    "BigCompany targets",
    "za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 ja\xC5\xBA\xC5\x84",
    tokyo_meeting,
};
constexpr std::string_view protected_file = "protected by a password";

const RealDocument documents[] = {
    {"python-docx-split-runs.docx", report_text, {}},
    {"libreoffice-writer.docx", report_text, {}},
    {"libreoffice-writer.odt", report_text, {}},
    {"libreoffice-writer.epub", report_text, markup},
    {"libreoffice-writer.rtf", report_text, markup},
    {"libreoffice-writer.html", with(report_text, {"Quarterly report"}), markup},
    {"libreoffice-impress.pptx", slides, {}},
    {"libreoffice-impress.odp", slides, {}},
    {"libreoffice-calc.xlsx", calc_rows, serial_numbers},
    {"libreoffice-calc.xls", calc_rows, serial_numbers},
    {"gnumeric.xls", calc_rows, serial_numbers},
    // Excel 95 keeps texts in a code page (here 1252, where the Japanese
    // and some Polish letters became "?" when Gnumeric wrote it).
    {"gnumeric-95.xls",
     {calc_rows[0], calc_rows[1], calc_rows[2], "BigCompany", "Schlusswort", "after the long one"},
     serial_numbers},
    {"libreoffice-calc.ods",
     {"Region Revenue Opened Closes Audited Doubled", zurich, "1234.5 10/01/09 20:24:00",
      "2024-01-01 12:00 2469", krakow, "31. December 1999", "BigCompany", tokyo_meeting,
      final_words, "after the long one"},
     {}},
    {"gnumeric.html",
     {"Tables", "Figures", "Region Revenue Opened Closes Audited Doubled", zurich,
      "1234.5 10/01/09 20:24:00 2024-01-01 12:00 2469", krakow, "BigCompany", tokyo_meeting,
      final_words},
     markup},
    {"xlwt.xls",
     {"Region | Revenue | Opened | Closes | Audited | Active",
      "Z\xC3\xBCrich | 1234.5 | 2009-10-01 | 20:24:00 | 2024-01-01 12:00:00 | true",
      "Krak\xC3\xB3w | 42 | 1999-12-31 | 07:05:30 | 2010-06-15 08:30:00 | false", tokyo_meeting,
      final_words, "after the long one"},
     serial_numbers},
    {"password.docx", {}, {}, protected_file},
    {"password.pptx", {}, {}, protected_file},
    {"password.xlsx", {}, {}, protected_file},
    {"password.odt", {}, {}, protected_file},
    {"password.ods", {}, {}, protected_file},
    {"password.xls", {}, {}, protected_file},
    {"password.pdf", {}, {}, protected_file},
};

// Blanks for every run of white space, so that phrases match across the
// blanks, tabs and line feeds that formats put between words.
std::string single_spaced(std::string_view text) {
    std::string out;
    for (char c : text) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (!space) {
            out += c;
        } else if (!out.empty() && out.back() != ' ') {
            out += ' ';
        }
    }
    return out;
}

bool is_word_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || (byte >= '0' && byte <= '9') ||
           ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z');
}

// `phrase` stands in `text` with no letter or digit glued to either end.
bool has_whole_words(std::string_view text, std::string_view phrase) {
    for (std::size_t at = text.find(phrase); at != std::string_view::npos;
         at = text.find(phrase, at + 1)) {
        const std::size_t end = at + phrase.size();
        const bool starts = at == 0 || !is_word_byte(text[at - 1]) || !is_word_byte(phrase.front());
        const bool ends =
            end == text.size() || !is_word_byte(text[end]) || !is_word_byte(phrase.back());
        if (starts && ends) return true;
    }
    return false;
}

TEST(RealDocuments, EachYieldsTheWordsAReaderSeesOrIsRefusedByItsCause) {
    const auto workers = worker_process_extraction({.executable = QS_EXTRACTOR_WORKER});
    const std::filesystem::path folder = std::filesystem::path(QS_FIXTURES_DIR) / "extraction";
    std::size_t expected = 0, found = 0;
    for (const RealDocument& document : documents) {
        SCOPED_TRACE(document.file);
        const auto content = workers->extract(folder / document.file, 30s);
        if (!document.refusal.empty()) {
            ++expected;
            if (content) {
                ADD_FAILURE() << "extracted instead of refused: " << content->text.substr(0, 200);
                continue;
            }
            const bool named = content.error().message.find(document.refusal) != std::string::npos;
            EXPECT_TRUE(named) << content.error().message;
            found += named ? 1 : 0;
            continue;
        }
        expected += document.seen.size() + document.absent.size();
        if (!content) {
            ADD_FAILURE() << content.error().message;
            continue;
        }
        const std::string text = single_spaced(content->text);
        for (std::string_view phrase : document.seen) {
            const bool seen = has_whole_words(text, phrase);
            EXPECT_TRUE(seen) << "missing \"" << phrase << "\" in: " << text.substr(0, 2000);
            found += seen ? 1 : 0;
        }
        for (std::string_view string : document.absent) {
            const bool kept_out = text.find(string) == std::string::npos;
            EXPECT_TRUE(kept_out) << "holds \"" << string << "\"";
            found += kept_out ? 1 : 0;
        }
    }
    std::printf("[ fixtures ] %zu of %zu fixture strings as a reader sees them\n", found, expected);
}

}  // namespace
}  // namespace app_lib::indexer
