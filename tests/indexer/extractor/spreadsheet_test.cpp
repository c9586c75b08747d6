/*
 * Tests the rendering of workbooks as text, from a single cell value up to whole xlsx and xls
 * files. The files are built in a temporary folder, extracted with extract_spreadsheet, and
 * compared with the exact text: a marker for a sheet, then a line per row that has something to
 * show, with cells joined by " | ". Small helpers generate rows and the lines expected of them in
 * matching pairs. Damaged input is covered at two levels: a bad sheet is left out while the others
 * are kept, and a file that yields no sheet is refused with its cause.
 */
#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "indexer/extractor/spreadsheet.h"
#include "platform/file_io.h"
#include "support/temp_dir.h"
#include "support/xls_fixture.h"
#include "support/zip_fixture.h"

namespace app_lib::indexer::extractor {
namespace {

using nlohmann::json;
using Kind = CellValue::Kind;

// Turns the false that append_cell_text returns for a cell with nothing to show into nullopt, so a
// table can tell such a cell from one with text.
std::optional<std::string> cell_text(const CellValue& cell) {
    std::string text;
    if (!append_cell_text(cell, text)) return std::nullopt;
    return text;
}

// Built with the helper that defines the markers, so the expectations below do not repeat their
// format.
std::string sheet(int n) {
    return page_break_marker(PageKind::sheet, n);
}

// Rows first..last, each a single inline text cell "r<row>".
std::string text_rows(int first, int last) {
    std::string rows;
    for (int r = first; r <= last; ++r) {
        rows += fmt::format(
            "<row r=\"{0}\"><c r=\"A{0}\" t=\"inlineStr\"><is><t>r{0}</t></is></c></row>", r);
    }
    return rows;
}

// The counterpart of text_rows for the same range. The line feed stands before each row, so the
// result can be appended directly to a sheet's marker.
std::string text_lines(int first, int last) {
    std::string lines;
    for (int r = first; r <= last; ++r) lines += fmt::format("\nr{}", r);
    return lines;
}

TEST(CellText, EveryKindOfCell) {
    auto number = [](double value) { return CellValue{.kind = Kind::number, .number = value}; };
    auto error = [](CellError e) { return CellValue{.kind = Kind::error, .error = e}; };
    // The serial counts days and its fraction is the time of day: 45292.5 is noon on 2024-01-01,
    // and 0.85 of a day is 20:24:00.
    auto date = [](double serial, DateForm form) {
        return CellValue{.kind = Kind::date_time, .date_form = form, .number = serial};
    };
    // The edge cases come in pairs. Serials 59 and 61 are 28 February and 1 March 1900, because
    // this calendar counts a 29 February 1900 that never was. 2958465 is the last day of 9999, and
    // one more falls back to the plain number, as does -1. A duration of 1.5 days is 36:00:00 and
    // does not wrap at midnight, while a time just short of a full day rounds to 00:00:00.
    struct Case {
        CellValue cell;
        std::optional<std::string> text;
    } cases[] = {
        {{.kind = Kind::integer, .integer = -7}, "-7"},
        {number(3.0), "3"},
        {number(0.25), "0.25"},
        {number(7.5), "7.5"},
        {number(0.1 + 0.2), "0.30000000000000004"},
        {number(1e21), "1000000000000000000000"},
        {number(-0.000001), "-0.000001"},
        {date(45292.5, DateForm::date_and_time), "2024-01-01 12:00:00"},
        {date(45292.5, DateForm::date), "2024-01-01"},
        {date(40087.85, DateForm::time), "20:24:00"},
        {date(1.5, DateForm::duration), "36:00:00"},
        {date(0.999999999, DateForm::time), "00:00:00"},
        {date(61, DateForm::date), "1900-03-01"},
        {date(59, DateForm::date), "1900-02-28"},
        {date(2958465, DateForm::date), "9999-12-31"},
        {date(2958466, DateForm::date), "2958466"},
        {date(-1, DateForm::date), "-1"},
        {date(45292.5, DateForm::none), "45292.5"},
        {{.kind = Kind::date_time, .date_form = DateForm::date, .date_1904 = true, .number = 0},
         "1904-01-01"},
        {{.kind = Kind::text, .text = " padded \n line "}, " padded \n line "},
        {{.kind = Kind::text, .text = ""}, std::nullopt},
        {{.kind = Kind::boolean, .boolean = true}, "true"},
        {{.kind = Kind::boolean, .boolean = false}, "false"},
        {{.kind = Kind::iso_date_time, .text = "2024-01-01T00:00:00"}, "2024-01-01T00:00:00"},
        {{.kind = Kind::iso_duration, .text = "PT1H"}, std::nullopt},
        {{.kind = Kind::empty}, std::nullopt},
        {error(CellError::div0), "#ERR:Div0"},
        {error(CellError::na), "#ERR:NA"},
        {error(CellError::name), "#ERR:Name"},
        {error(CellError::null), "#ERR:Null"},
        {error(CellError::num), "#ERR:Num"},
        {error(CellError::ref), "#ERR:Ref"},
        {error(CellError::value), "#ERR:Value"},
        {error(CellError::getting_data), "#ERR:GettingData"},
    };
    for (const auto& c : cases) EXPECT_EQ(cell_text(c.cell), c.text) << c.text.value_or("(none)");
}

// Gives each test a temporary folder of its own and a default workbook path in it.
class SpreadsheetTest : public ::testing::Test {
  protected:
    // Writes the sheets to the common path before extracting, so a second call in one test
    // replaces the workbook of the first. The shared strings are what cells of type "s" refer to
    // by index, counted from 0.
    Result<ExtractedContent> extract(const std::vector<std::string>& sheets,
                                     const std::vector<std::string>& strings = {}) {
        test::write_xlsx(path_, sheets, strings);
        return extract_spreadsheet(path_);
    }

    test::TempDir dir_;
    // Initialised from dir_, which must therefore be declared before it.
    std::filesystem::path path_ = dir_.path() / "book.xlsx";
};

TEST_F(SpreadsheetTest, RowsOfCellTextsUnderOneMarkerPerSheet) {
    auto content = extract(
        {
            "<row r=\"1\"><c r=\"A1\"><v>7</v></c><c r=\"B1\"><v>-7</v></c><c "
            "r=\"C1\"><v>7.5</v></c>"
            "<c r=\"D1\" t=\"s\"><v>2</v></c><c r=\"E1\" t=\"b\"><v>1</v></c>"
            "<c r=\"F1\" t=\"e\"><v>#DIV/0!</v></c></row>"
            "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>0</v></c><c r=\"B2\" s=\"3\"/>"
            "<c r=\"C2\" t=\"s\"><v>1</v></c></row>"
            "<row r=\"4\"><c r=\"B4\" s=\"1\"><v>45292.5</v></c><c r=\"C4\" "
            "t=\"d\"><v>2024-01-01</v></c>"
            "<c r=\"D4\" t=\"str\"><v>formula</v></c><c r=\"E4\" t=\"inlineStr\"><is><r><t>rich "
            "</t></r>"
            "<r><t>text</t></r><rPh><t>phonetic</t></rPh></is></c></row>"
            "<row r=\"5\"><c r=\"A5\" t=\"inlineStr\"><is><t>two\nlines</t></is></c></row>",
            "<row r=\"3\"><c r=\"C3\" t=\"b\"><v>0</v></c></row>",
        },
        {"Name", "Age", ""});
    ASSERT_TRUE(content) << content.error().message();
    // Cells without text leave no gap: D1 refers to shared string 2, which is empty, and B2 has a
    // style but no value, so neither adds a separator. The absent row 3 leaves no blank line.
    // Phonetic text is dropped from the rich string, and a line feed inside a cell is kept as it
    // is.
    EXPECT_EQ(content->text, sheet(1) +
                                 "\n7 | -7 | 7.5 | true | #ERR:Div0\nName | Age\n"
                                 "45292.5 | 2024-01-01 | formula | rich text\ntwo\nlines\n" +
                                 sheet(2) + "\nfalse");
    EXPECT_EQ(content->metadata, json({{"type", "xlsx"}, {"sheet_count", 2}}));
}

TEST_F(SpreadsheetTest, NumbersShowAsDatesAndTimesWhereTheirStyleSaysSo) {
    // The s attribute is a position in cellXfs, whose entry names the number format. s="4" leads
    // to format 165, "[h]:mm", so 1.5 is shown as 36:00:00. s="5" leads to 166, where the "d" of
    // "days" stands inside quotes and does not make the format a date, so 2.5 stays a number.
    // s="99" lies beyond the six entries and is shown as a plain number as well.
    test::write_xlsx(
        path_,
        {"<row r=\"1\"><c r=\"A1\"><v>40087.85</v></c><c r=\"B1\" s=\"1\"><v>40087.85</v></c>"
         "<c r=\"C1\" s=\"2\"><v>40087.85</v></c><c r=\"D1\" s=\"3\"><v>40087.85</v></c>"
         "<c r=\"E1\" s=\"4\"><v>1.5</v></c><c r=\"F1\" s=\"5\"><v>2.5</v></c>"
         "<c r=\"G1\" s=\"99\"><v>7</v></c></row>"},
        {},
        "<numFmts count=\"3\"><numFmt numFmtId=\"164\" formatCode=\"D. MMMM YYYY\"/>"
        "<numFmt numFmtId=\"165\" formatCode=\"[h]:mm\"/>"
        "<numFmt numFmtId=\"166\" formatCode=\"0.0 &quot;days&quot;\"/></numFmts>"
        "<cellXfs count=\"6\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"21\"/>"
        "<xf numFmtId=\"164\"/><xf numFmtId=\"165\"/><xf numFmtId=\"166\"/></cellXfs>");
    auto content = extract_spreadsheet(path_);
    ASSERT_TRUE(content) << content.error().message();
    EXPECT_EQ(content->text,
              sheet(1) + "\n40087.85 | 2009-10-01 | 20:24:00 | 2009-10-01 | 36:00:00 | 2.5 | 7");
}

TEST_F(SpreadsheetTest, UnreadableSheetsAreSkippedWithTheirNumbers) {
    // Sheet 2 is not well-formed, sheet 3 names a shared string that does not
    // exist, sheet 5 holds a number that does not parse.
    auto damaged =
        extract({text_rows(1, 1), "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>",
                 "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>9</v></c></row>", text_rows(2, 2),
                 "<row><c><v>not a number</v></c></row>"});
    ASSERT_TRUE(damaged) << damaged.error().message();
    // The marker of the second readable sheet keeps number 4, its place in the workbook, and is
    // not renumbered to 2. The sheet count in the metadata includes the three sheets that were
    // left out.
    EXPECT_EQ(damaged->text, sheet(1) + "\nr1\n" + sheet(4) + "\nr2");
    EXPECT_EQ(damaged->metadata, json({{"type", "xlsx"}, {"sheet_count", 5}}));
}

TEST_F(SpreadsheetTest, AWorkbookNoneOfWhoseSheetsReadsIsRefusedByItsCause) {
    auto none = extract({"<row r=\"1\"><c r=\"A1\" t=\"s\"><v>9</v></c></row>",
                         "<row><c><v>not a number</v></c></row>"});
    ASSERT_FALSE(none);
    // Both sheets are bad for different reasons, and the message carries the reason of the first
    // one, with the part, the row and the index.
    EXPECT_EQ(none.error().message(),
              "the file is damaged or incomplete (Failed to read spreadsheet: part "
              "xl/worksheets/sheet1.xml: cell in row 1: shared string index 9 out of range)");
}

TEST_F(SpreadsheetTest, EmptyUsedAreaGivesTheMarkerAlone) {
    auto content = extract({"<row r=\"1\"><c r=\"A1\" s=\"2\"/></row>",
                            "<row r=\"2\"><c r=\"B2\" t=\"s\"><v>0</v></c></row>"},
                           {""});
    ASSERT_TRUE(content);
    // A1 has a style and no value, and B2 refers to an empty shared string, so neither sheet has a
    // row to show. The markers remain and are separated by one line feed.
    EXPECT_EQ(content->text, sheet(1) + "\n" + sheet(2));
}

TEST_F(SpreadsheetTest, RowCapCountsEmptyRowsAndRestartsPerSheet) {
    auto content =
        extract({text_rows(1, 1) + text_rows(4001, 6000), text_rows(1, 6000), text_rows(1, 5000)});
    ASSERT_TRUE(content);
    // The cap goes by row number. Sheet 1 has row 1 and then rows 4001 to 6000, and is cut after
    // row 5001 although just 1,002 rows were written by then. Sheet 2 is cut at the same row,
    // which shows that counting starts again, and sheet 3 with its 5,000 rows ends without the
    // notice.
    std::string expected = sheet(1) + text_lines(1, 1) + text_lines(4001, 5001) +
                           "\n... (truncated)\n" + sheet(2) + text_lines(1, 5001) +
                           "\n... (truncated)\n" + sheet(3) + text_lines(1, 5000);
    // Compared without printing: a failure would print both texts whole.
    auto mismatch =
        std::mismatch(expected.begin(), expected.end(), content->text.begin(), content->text.end());
    // The comparison itself decides the result. The mismatch position serves the message, and it
    // may be the end of the shorter text, in which case the excerpt is empty.
    EXPECT_TRUE(expected == content->text)
        << "first difference at byte " << (mismatch.first - expected.begin()) << ": expected \""
        << std::string(mismatch.first, expected.end()).substr(0, 40) << "\", got \""
        << std::string(mismatch.second, content->text.end()).substr(0, 40) << "\"";
}

TEST_F(SpreadsheetTest, CellsWithoutReferencesAndOutOfOrderRowsAndCells) {
    // Sheets stream, so rows stand in the order the sheet stores them; the
    // cells of one row are put in column order.
    auto content =
        extract({"<row r=\"3\"><c t=\"inlineStr\"><is><t>c3</t></is></c></row>"
                 "<row><c><v>1</v></c><c><v>2</v></c></row>"
                 "<row r=\"1\"><c r=\"C1\"><v>0</v></c><c r=\"A1\"><v>9</v></c></row>"});
    ASSERT_TRUE(content);
    // The middle row has no references, so its cells take columns in the order they are stored.
    // The last row stores C1 before A1 and still comes out as "9 | 0".
    EXPECT_EQ(content->text, sheet(1) + "\nc3\n1 | 2\n9 | 0");
}

TEST_F(SpreadsheetTest, DamagedOrHostileSheets) {
    // A formula cell with an empty cached value counts as a cell without text and not as damage,
    // even where its type calls for a number or an index. In the second case the malformed part
    // comes after row 5001, where reading has already stopped, so the sheet is kept and marked as
    // truncated.
    struct Case {
        std::string what;
        std::string sheet_data;
        std::string text;  // of the one sheet, after its marker
    } cases[] = {
        {"formula cells whose cached value is empty",
         "<row r=\"1\"><c r=\"A1\"><f>SUM(B1:B2)</f><v></v></c><c r=\"B1\" t=\"b\"><v/></c>"
         "<c r=\"C1\" t=\"s\"><v> </v></c><c r=\"D1\" t=\"str\"><f>A1</f><v></v></c>"
         "<c r=\"E1\" t=\"inlineStr\"><is><t>kept</t></is></c></row>",
         "\nkept"},
        {"rows past the cap are never read, damage there included",
         text_rows(1, 5001) + "<row><c><v>not a number</v></c></row><broken",
         text_lines(1, 5001) + "\n... (truncated)"},
    };
    for (const auto& c : cases) {
        // A healthy second sheet follows, so the expectation also shows that reading carries on
        // after the sheet under test.
        auto content = extract({c.sheet_data, text_rows(1, 1)});
        ASSERT_TRUE(content) << c.what;
        // Compared as a bool so that a failure does not print thousands of rows.
        EXPECT_TRUE(content->text == sheet(1) + c.text + "\n" + sheet(2) + "\nr1") << c.what;
    }
}

// Small workbooks as spreadsheet libraries write them keep their stream in
// the compound file's mini stream; booleans, error values and the cached
// results of formulas come out as they do for xlsx.
TEST_F(SpreadsheetTest, LegacyXlsInEveryContainerLayoutWithBooleansErrorsAndFormulas) {
    using test::XlsError;
    using test::XlsFormula;
    // The error codes are given as numbers: 0x07 is expected as Div0, 0x2A as NA and 0x24 as Num.
    // Row 1 repeats the kinds of value as cached results of formulas, which must come out like
    // plain cells, and ends with a text cell to show that reading stays in step after them.
    const std::vector<test::XlsSheet> workbook = {
        {"Values",
         {{0, 0, 7},
          {0, 1, true},
          {0, 2, false},
          {0, 3, XlsError{0x07}},
          {0, 4, XlsError{0x2A}},
          {1, 0, XlsFormula{2.5}},
          {1, 1, XlsFormula{std::string("total")}},
          {1, 2, XlsFormula{true}},
          {1, 3, XlsFormula{XlsError{0x24}}},
          {1, 4, std::string("after")}}},
        {"Second", {{0, 0, std::string("more")}}},
    };
    const std::string expected = sheet(1) + "\n7 | true | false | #ERR:Div0 | #ERR:NA\n" +
                                 "2.5 | total | true | #ERR:Num | after\n" + sheet(2) + "\nmore";
    // The workbook and the expected text stay the same and only the container layout changes. Each
    // round overwrites the same file.
    for (const auto container :
         {test::XlsContainer::padded, test::XlsContainer::mini_stream_after_summaries,
          test::XlsContainer::mini_stream_with_spare_sector}) {
        auto path = dir_.path() / "library.xls";
        test::write_xls(path, workbook, container);
        auto content = extract_spreadsheet(path);
        ASSERT_TRUE(content) << content.error().message();
        EXPECT_EQ(content->text, expected) << static_cast<int>(container);
        // The type is "xlsx" for the older format too, so it cannot be used to tell the two apart.
        EXPECT_EQ(content->metadata, json({{"type", "xlsx"}, {"sheet_count", 2}}));
    }
}

TEST_F(SpreadsheetTest, LegacyXlsWorkbooksRenderLikeXlsx) {
    auto path = dir_.path() / "legacy.xls";
    // Gaps are left on purpose: column 4 of the first row and the whole of row 1 are absent, and
    // neither an empty field nor an empty line may appear for them.
    test::write_xls(path, {
                              {"Data",
                               {{0, 0, 7},
                                {0, 1, -7},
                                {0, 2, 7.5},
                                {0, 3, std::string("Name")},
                                {0, 5, std::string("Age")},
                                {2, 1, test::XlsDate{45292.5}},
                                {2, 2, 1e21}}},
                              {"Empty", {}},
                              {"More", {{1, 0, std::string("two\nlines")}}},
                          });
    auto content = extract_spreadsheet(path);
    ASSERT_TRUE(content) << content.error().message();
    EXPECT_EQ(content->text, sheet(1) +
                                 "\n7 | -7 | 7.5 | Name | Age\n2024-01-01 12:00:00 | "
                                 "1000000000000000000000\n" +
                                 sheet(2) + "\n" + sheet(3) + "\ntwo\nlines");
    EXPECT_EQ(content->metadata, json({{"type", "xlsx"}, {"sheet_count", 3}}));

    // The empty sheet declaring 4.29e9 rows of no columns holds no cells to visit.
    std::string bytes = *platform::read_whole_file(path);
    // The length of 4 is given because the literal starts with a NUL and would otherwise end
    // there. The zeros that follow are the 14 data bytes of a sheet that declares no area at all.
    const std::string empty_dimensions = std::string("\x00\x02\x0e\x00", 4) + std::string(14, '\0');
    const std::size_t dimensions = bytes.find(empty_dimensions);
    ASSERT_NE(dimensions, std::string::npos);
    // Offset 8 skips the four bytes of the header and the first four data bytes. The new value is
    // stored with its lowest byte first and is 4,294,967,280, so a reader that walked the declared
    // rows would practically never finish.
    bytes.replace(dimensions + 8, 4, "\xf0\xff\xff\xff");
    test::write_file(path, bytes);
    auto huge = extract_spreadsheet(path);
    ASSERT_TRUE(huge) << huge.error().message();
    // The inflated row count must not alter the result at all.
    EXPECT_EQ(huge->text, content->text);

    // With 1,024 bytes left, the workbook fails while it is being opened, so the message says
    // "Failed to open" and not the "Failed to read" of a bad sheet.
    test::write_file(path, bytes.substr(0, 1024));
    auto truncated = extract_spreadsheet(path);
    ASSERT_FALSE(truncated);
    EXPECT_TRUE(truncated.error().message().starts_with(
        "the file is damaged or incomplete (Failed to open spreadsheet: "));
}

TEST_F(SpreadsheetTest, FilesThatAreNotWorkbooksFailToOpen) {
    // Plain text under both extensions and a file of no bytes must end in the same kind of error.
    struct Case {
        std::string file;
        std::string bytes;
    } cases[] = {
        {"garbage.xlsx", "definitely not a workbook"},
        {"garbage.xls", "definitely not a workbook either"},
        {"empty.xlsx", ""},
    };
    for (const auto& c : cases) {
        test::write_file(dir_.path() / c.file, c.bytes);
        auto content = extract_spreadsheet(dir_.path() / c.file);
        ASSERT_FALSE(content) << c.file;
        EXPECT_TRUE(content.error().message().starts_with(
            "the file is damaged or incomplete (Failed to open spreadsheet: "))
            << c.file;
    }
    // A well-formed archive with the right extension but without the parts of a workbook: neither
    // the name nor the container is enough for it to open.
    test::write_zip(path_, {{"word/document.xml", "<w:document/>"}});
    auto docx_named_xlsx = extract_spreadsheet(path_);
    ASSERT_FALSE(docx_named_xlsx);
    EXPECT_TRUE(docx_named_xlsx.error().message().starts_with(
        "the file is damaged or incomplete (Failed to open spreadsheet: "));

    // The XML ends in the middle of a tag. The part's name is looked for inside the message, which
    // shows that the cause reaches the caller.
    test::write_zip(path_, {{"xl/workbook.xml", "<workbook><sheets><sheet name=\"A\""},
                            {"xl/_rels/workbook.xml.rels", "<Relationships/>"}});
    auto broken_workbook = extract_spreadsheet(path_);
    ASSERT_FALSE(broken_workbook);
    EXPECT_NE(broken_workbook.error().message().find("xl/workbook.xml is not well-formed XML"),
              std::string::npos);
    // A path that does not exist has to give an error result too; its wording is left open.
    EXPECT_FALSE(extract_spreadsheet(dir_.path() / "missing.xlsx"));
}

}  // namespace
}  // namespace app_lib::indexer::extractor
