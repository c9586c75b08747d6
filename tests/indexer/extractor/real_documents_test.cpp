// Documents that real programs wrote (tests/fixtures/extraction, made by
// tools/extraction/make_fixtures.sh), extracted as the program extracts
// them: through the extractor worker. Each must yield what a person reading
// it sees, as whole words, and none of its markup; a protected or damaged
// one must be refused by its cause.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "indexer/extraction_job.h"
#include "platform/file_io.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace app_lib::indexer {
namespace {

using namespace std::chrono_literals;

// One row of the table below. The order of the fields matters, as rows are written positionally,
// and the defaulted fields at the end let a plain row stop after the two phrase lists. The views
// point at string literals or at the constants of this file, which live as long as the program.
struct RealDocument {
    std::string_view file;
    std::vector<std::string_view> seen;    // each found as whole words
    std::vector<std::string_view> absent;  // found nowhere
    // Left empty for a file that must be extracted. When it is set, the test checks the error
    // alone and does not look at the phrases or the metadata of the row.
    std::string_view refusal = {};         // how the error of a refused file begins
    // Metadata keys with the text each must hold.
    std::vector<std::pair<std::string_view, std::string_view>> metadata = {};
    // When not 0, only the file's first bytes are read: a file cut short.
    std::size_t truncated_to = 0;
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

// Takes the list by value, so the additions go to a copy and the shared list that was passed in
// stays as it is for the other rows.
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
// The stored numbers behind the dates of the workbook: 40087 is shown as 2009-10-01, 45292 as
// 2024-01-01, and 0.85 of a day is 20.4 hours, shown as 20:24:00. Finding one of them in the text
// means that a cell came out as its raw number instead of its date or time.
const std::vector<std::string_view> serial_numbers = {"40087", "45292", "0.85"};
// These are searched as plain substrings, so a single "{" anywhere in the extracted text fails the
// row. The report itself holds "&" and "<5", which is why the entries are longer pieces such as
// "&amp;" and "<p" and not the bare characters.
const std::vector<std::string_view> markup = {"<p",    "</", "\\par", "\\u",           "fonttbl",
                                              "&amp;", "&#", "{",     "margin-bottom", "font-size"};
const std::vector<std::string_view> slides = {
    "Foobar roadmap",
    "BigCompany targets",
    "za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 ja\xC5\xBA\xC5\x84",
    tokyo_meeting,
};
constexpr std::string_view protected_file = "the file is protected by a password";
// Ends with the opening parenthesis because the particular cause follows it. The comparison is by
// prefix, so the wording of that cause can vary between formats.
constexpr std::string_view damaged_file = "the file is damaged or incomplete (";

// What a person sees of the web pages (tools/extraction/web_pages.py), in
// whatever charset each was saved, and what is script, style or comment.
const std::vector<std::string_view> russian_page = {
    "\xD0\x90\xD1\x80\xD0\xB5\xD0\xBD\xD0\xB4\xD0\xB0 "
    "\xD0\xBA\xD0\xB2\xD0\xB0\xD1\x80\xD1\x82\xD0\xB8\xD1\x80 \xD0\xB2 "
    "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB5",  // the title
    "\xD0\xA1\xD0\xBD\xD1\x8F\xD1\x82\xD1\x8C "
    "\xD0\xBA\xD0\xB2\xD0\xB0\xD1\x80\xD1\x82\xD0\xB8\xD1\x80\xD1\x83",
    "\xD0\x97\xD0\xB2\xD0\xBE\xD0\xBD\xD0\xB8\xD1\x82\xD0\xB5: \xD0\x98\xD0\xB2"
    "\xD0\xB0\xD0\xBD \xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2",
    "\xD0\x9A\xD0\xB2\xD0\xB0\xD1\x80\xD1\x82\xD0\xB8\xD1\x80\xD1\x8B "
    "\xD0\xB1\xD0\xB5\xD0\xB7 \xD0\xBF\xD0\xBE\xD1\x81\xD1\x80\xD0\xB5\xD0\xB4"
    "\xD0\xBD\xD0\xB8\xD0\xBA\xD0\xBE\xD0\xB2",  // the description
    "\xD0\xB0\xD1\x80\xD0\xB5\xD0\xBD\xD0\xB4\xD0\xB0, "
    "\xD0\xBA\xD0\xB2\xD0\xB0\xD1\x80\xD1\x82\xD0\xB8\xD1\x80\xD1\x8B, "
    "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",  // the keywords
};
// Reads russian_page while it is itself being initialised, so it must stay below that list: within
// one source file such constants are initialised from top to bottom.
const std::vector<std::pair<std::string_view, std::string_view>> russian_page_metadata = {
    {"title", russian_page[0]},
    {"author",
     "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xD0\x9F\xD0\xB5\xD1\x82\xD1\x80"
     "\xD0\xBE\xD0\xB2"},
};
// Names from scripts and styles first, then byte sequences that betray a wrong charset: the UTF-8
// form of the replacement character U+FFFD, and two that appear when UTF-8 text is decoded as if
// it were in a single-byte charset.
const std::vector<std::string_view> page_code = {
    "trackerQueue", "adSlot",       "listingsShown", "meetingRoom",      "chartColours",
    "margin",       "counter",      "hidden",        "color:",           "-->",
    "');",          "\xEF\xBF\xBD", "\xC3\x83",      "\xD0\xA0\xD1\x92",
};
// Literals are split where a letter after a \x escape is itself a hexadecimal digit. An escape
// takes in as many such digits as follow, so "\x9C" and "bersicht" written together would be read
// as one overlong escape. Keep the breaks when editing these strings.
const std::vector<std::string_view> german_page = {
    "\xC3\x9C"
    "bersicht f\xC3\xBCr Z\xC3\xBCrich",
    "Gr\xC3\xB6\xC3\x9F"
    "e und Ma\xC3\x9F"
    "e des Geb\xC3\xA4udes \xE2\x80\x93 sch\xC3\xB6n.",
    "Geb\xC3\xA4ude in Z\xC3\xBCrich",
    "Geb\xC3\xA4ude, Z\xC3\xBCrich",
};
// Metadata values are compared for equality, not searched as phrases, so they must match the whole
// title or author.
const std::vector<std::pair<std::string_view, std::string_view>> german_page_metadata = {
    {"title",
     "\xC3\x9C"
     "bersicht Z\xC3\xBCrich"},
    {"author", "J\xC3\xBCrgen Gro\xC3\x9F"},
};
// One text in every Unicode form (tools/extraction/make_text_fixtures.sh).
const std::vector<std::string_view> unicode_text = {
    "Quarterly \xC3\x9C"
    "bersicht for Z\xC3\xBCrich",
    russian_page[0],
    "\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD\xE3\x81\xAE\xE4\xBC\x9A\xE8\xAD\xB0"
    "\xE3\x81\xAF\xE6\x98\x8E\xE6\x97\xA5\xE3\x81\xA7\xE3\x81\x99",
};
// The length is given because a view made from the literal alone would end at its first NUL and be
// empty. An empty string is found at the start of whatever text is searched, so the check for
// absence would then fail for each of these files.
const std::vector<std::string_view> not_in_unicode_text = {std::string_view("\0", 1),
                                                           "\xEF\xBF\xBD"};

// Must stay below the lists it copies, as they are initialised in the order of the file. Rows of
// one group share a list, so the same report has to come out of docx, odt, epub, rtf, html and pdf
// alike. Three fixtures appear twice: whole, where the words are expected, and cut to their first
// bytes, where a refusal is. The libreoffice-writer.docx row with 12'000, for example, reads the
// first 12,000 bytes and expects the damaged-file message.
const RealDocument documents[] = {
    {"python-docx-split-runs.docx", report_text, {}},
    {"libreoffice-writer.docx", report_text, {}},
    {"libreoffice-writer.odt", report_text, {}},
    {"libreoffice-writer.epub", report_text, markup},
    {"libreoffice-writer.rtf", report_text, markup},
    {"libreoffice-writer.html",
     with(report_text, {"Quarterly report", "Ada Lovelace", "generated by python-docx"}),
     markup,
     {},
     {{"title", "Quarterly report"}, {"author", "Ada Lovelace"}}},
    {"page-windows-1251.html", russian_page, page_code, {}, russian_page_metadata},
    {"page-undeclared-windows-1251.html", russian_page, page_code, {}, russian_page_metadata},
    {"chromium-saved-windows-1251.html", russian_page, page_code, {}, russian_page_metadata},
    {"page-shift_jis.html",
     {tokyo_meeting,
      "\xE8\xAD\xB0\xE4\xBA\x8B\xE9\x8C\xB2\xE3\x81\xAF\xE6\x98\x8E\xE6\x97\xA5"
      "\xE5\x85\xAC\xE9\x96\x8B\xE3\x81\x95\xE3\x82\x8C\xE3\x81\xBE\xE3\x81\x99\xE3\x80"
      "\x82",
      "\xE4\xBC\x9A\xE8\xAD\xB0\xE3\x81\xAE\xE8\xAD\xB0\xE4\xBA\x8B\xE9\x8C\xB2"},
     page_code,
     {},
     {{"title", tokyo_meeting}, {"author", "\xE5\xB1\xB1\xE7\x94\xB0\xE5\xA4\xAA\xE9\x83\x8E"}}},
    {"page-bom-declares-latin1.html", german_page, page_code, {}, german_page_metadata},
    {"page-cp1252-declares-utf8.html", german_page, page_code, {}, german_page_metadata},
    {"text-utf-16le.txt", unicode_text, not_in_unicode_text},
    {"text-utf-16be.txt", unicode_text, not_in_unicode_text},
    {"text-utf-32le.txt", unicode_text, not_in_unicode_text},
    {"text-utf-32be.txt", unicode_text, not_in_unicode_text},
    {"text-utf-16-bom.txt", unicode_text, not_in_unicode_text},
    {"text-utf-32-bom.txt", unicode_text, not_in_unicode_text},
    {"epub-xml-chapters.epub", report_text, markup},
    {"libreoffice-writer.pdf", report_text, {}},
    {"libreoffice-impress.pptx", slides, {}},
    {"libreoffice-impress.odp", slides, {}},
    {"libreoffice-calc.xlsx", calc_rows, serial_numbers},
    {"libreoffice-calc.xls", calc_rows, serial_numbers},
    {"xlsx-no-cell-references.xlsx", calc_rows, serial_numbers},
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
    {"libreoffice-writer.docx", {}, {}, damaged_file, {}, 12'000},
    {"libreoffice-writer.pdf", {}, {}, damaged_file, {}, 3'000},
    {"libreoffice-calc.xlsx", {}, {}, damaged_file, {}, 6'000},
};

// The file to extract: the fixture itself, or its first bytes in `scratch`.
std::filesystem::path fixture_path(const RealDocument& document,
                                   const std::filesystem::path& scratch) {
    const std::filesystem::path fixture =
        std::filesystem::path(QS_FIXTURES_DIR) / "extraction" / document.file;
    if (document.truncated_to == 0) return fixture;
    const auto bytes = platform::read_whole_file(fixture);
    // An EXPECT and not an ASSERT, because the fatal form can be used only in functions that
    // return void. The test goes on, so the line that writes the copy substitutes an empty string
    // instead of dereferencing a failed read.
    EXPECT_TRUE(bytes) << fixture;
    // The copy keeps the name of the fixture and with it the extension, so the whole file and the
    // cut one differ in nothing but their length.
    const std::filesystem::path cut = scratch / document.file;
    // substr stops at the end of the data, so a limit larger than the fixture would silently copy
    // the whole file. When a fixture is regenerated, its limit must still fall inside it.
    test::write_file(cut, bytes ? bytes->substr(0, document.truncated_to) : std::string());
    return cut;
}

// Blanks for every run of white space, so that phrases match across the
// blanks, tabs and line feeds that formats put between words.
std::string single_spaced(std::string_view text) {
    // Blanks at the start are dropped, while a run at the end leaves one blank: "\n a\t\n b "
    // becomes "a b ".
    std::string out;
    for (char c : text) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (!space) {
            // A blank is written when the output has text and does not already end in one, which
            // is what folds a run into a single blank and drops a leading one.
            out += c;
        } else if (!out.empty() && out.back() != ' ') {
            out += ' ';
        }
    }
    return out;
}

bool is_word_byte(char c) {
    // The conversion comes first because char may be signed, in which case bytes from 0x80 up
    // would compare as negative numbers.
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up belong to a multi-byte UTF-8 character and count as letters, even where
    // the character is punctuation. A Japanese phrase that runs straight on into further Japanese
    // text therefore does not count as whole words; it needs an ASCII blank, ASCII punctuation or
    // the end of the text beside it. Setting bit 0x20 folds capitals onto small letters: 'A' is
    // 0x41 and becomes 0x61.
    return byte >= 0x80 || (byte >= '0' && byte <= '9') ||
           ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z');
}

// `phrase` stands in `text` with no letter or digit glued to either end.
bool has_whole_words(std::string_view text, std::string_view phrase) {
    // An occurrence glued to a neighbour does not end the search, which resumes one byte further
    // on. Looking for "cat" in "concat cat", the match at 3 follows an "n" and is passed over; the
    // one at 7 follows a blank and ends the text, so the answer is true. The phrase must not be
    // empty, since its first and last bytes are read.
    for (std::size_t at = text.find(phrase); at != std::string_view::npos;
         at = text.find(phrase, at + 1)) {
        const std::size_t end = at + phrase.size();
        // An end is glued when the bytes on both sides of it are word bytes. A phrase that ends in
        // a full stop is therefore accepted whatever follows it.
        const bool starts = at == 0 || !is_word_byte(text[at - 1]) || !is_word_byte(phrase.front());
        const bool ends =
            end == text.size() || !is_word_byte(text[end]) || !is_word_byte(phrase.back());
        if (starts && ends) return true;
    }
    return false;
}

// One extraction object serves the whole table. Failures are recorded without stopping the loop,
// so a run reports on the full list of documents, and the two counters feed the summary line at
// the end.
TEST(RealDocuments, EachYieldsTheWordsAReaderSeesOrIsRefusedByItsCause) {
    const auto workers = worker_process_extraction({.executable = QS_EXTRACTOR_WORKER});
    test::TempDir scratch;
    std::size_t expected = 0, found = 0;
    for (const RealDocument& document : documents) {
        // Adds the file name to the failures reported within this turn of the loop, as the
        // messages below do not carry it.
        SCOPED_TRACE(document.file);
        const auto content = workers->extract(fixture_path(document, scratch.path()), 30s);
        if (!document.refusal.empty()) {
            // A refusal counts as one expected string, whatever else the row holds.
            ++expected;
            if (content) {
                ADD_FAILURE() << "extracted instead of refused: " << content->text.substr(0, 200);
                // Leaves this document here because the lines below read the error, which a
                // successful result does not have.
                continue;
            }
            const bool named = content.error().message.starts_with(document.refusal);
            EXPECT_TRUE(named) << content.error().message;
            found += named ? 1 : 0;
            continue;
        }
        // Counted before the result is looked at, so a document that fails to extract lowers the
        // ratio by all its strings instead of dropping out of it.
        expected += document.seen.size() + document.absent.size() + document.metadata.size();
        if (!content) {
            ADD_FAILURE() << content.error().message;
            continue;
        }
        // Both kinds of phrase are searched in this normalised text. Expected phrases must
        // therefore be written with single blanks, even where a table puts tabs or line feeds
        // between its cells.
        const std::string text = single_spaced(content->text);
        for (std::string_view phrase : document.seen) {
            const bool seen = has_whole_words(text, phrase);
            EXPECT_TRUE(seen) << "missing \"" << phrase << "\" in: " << text.substr(0, 2000);
            found += seen ? 1 : 0;
        }
        for (std::string_view string : document.absent) {
            // Stricter than the check for presence: the string may not occur even inside a longer
            // word or number.
            const bool kept_out = text.find(string) == std::string::npos;
            EXPECT_TRUE(kept_out) << "holds \"" << string << "\"";
            found += kept_out ? 1 : 0;
        }
        for (const auto& [key, value] : document.metadata) {
            // Metadata is optional. An empty object stands in when there is none, so the check
            // reports a missing key instead of reading an absent value.
            const nlohmann::json metadata = content->metadata.value_or(nlohmann::json::object());
            // contains() has to come first: the object is const, and indexing a const object with
            // a missing key is undefined in this JSON library.
            const bool kept = metadata.contains(key) && metadata[key] == value;
            EXPECT_TRUE(kept) << "metadata " << key << " in " << metadata.dump();
            found += kept ? 1 : 0;
        }
    }
    // Printed on success as well, as a measure of coverage. The verdict comes from the
    // expectations above, not from these numbers.
    std::printf("[ fixtures ] %zu of %zu fixture strings as a reader sees them\n", found, expected);
}

}  // namespace
}  // namespace app_lib::indexer
