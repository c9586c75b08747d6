// Spreadsheet extraction: rendering of the cells that a workbook reader delivers.
#include "indexer/extractor/spreadsheet.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "indexer/extractor/refusal.h"
#include "indexer/extractor/spreadsheet_reader.h"

namespace app_lib::indexer::extractor {
namespace {

std::string_view error_name(CellError error) {
    switch (error) {
        case CellError::div0:
            return "Div0";
        case CellError::na:
            return "NA";
        case CellError::name:
            return "Name";
        case CellError::null:
            return "Null";
        case CellError::num:
            return "Num";
        case CellError::ref:
            return "Ref";
        case CellError::value:
            return "Value";
        case CellError::getting_data:
            return "GettingData";
    }
    return "Value";
}

// The shortest decimal that reads back to `value`, never with an exponent.
void append_number(double value, std::string& out) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    // Fixed notation of the smallest subnormal needs 326 characters.
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    out.append(buffer, result.ptr);
}

// A serial day number as its form shows it; false (nothing appended) for a
// serial before the date system's start or after 9999, which shows as a number.
bool append_date_time(const CellValue& cell, std::string& out) {
    using namespace std::chrono;
    constexpr double first_serial_after_9999 = 2958466;
    if (cell.date_form == DateForm::none || !(cell.number >= 0) ||
        cell.number >= first_serial_after_9999) {
        return false;
    }
    const long long seconds = std::llround(cell.number * 86400);
    const auto inserter = std::back_inserter(out);
    if (cell.date_form == DateForm::duration) {
        fmt::format_to(inserter, "{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
        return true;
    }
    const long long day = seconds / 86400, second_of_day = seconds % 86400;
    if (cell.date_form != DateForm::time) {
        // The 1900 date system counts a 29 February 1900 that never was.
        const sys_days epoch = cell.date_1904 ? sys_days(year{1904} / January / 1)
                               : day < 61     ? sys_days(year{1899} / December / 31)
                                              : sys_days(year{1899} / December / 30);
        const year_month_day date{epoch + days(day)};
        fmt::format_to(inserter, "{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
        if (cell.date_form == DateForm::date) return true;
        out += ' ';
    }
    fmt::format_to(inserter, "{:02}:{:02}:{:02}", second_of_day / 3600, second_of_day / 60 % 60,
                   second_of_day % 60);
    return true;
}

bool has_xls_extension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".xls";
}

// Appends a sheet's row lines to `text` as the rows stream in, a line feed
// before each line; ends the sheet once the row cap is reached. Rows count
// from the sheet's first row, empty ones included.
class SheetRenderer {
  public:
    explicit SheetRenderer(std::string& text) : text_(text) {}

    bool add_row(std::uint32_t row, std::span<const SheetCell> cells) {
        if (!first_row_) first_row_ = row;
        const std::uint64_t offset = row >= *first_row_ ? row - *first_row_ : 0;
        if (offset > max_sheet_rows) return truncate();
        const std::size_t row_start = text_.size();
        text_ += '\n';
        bool has_text = false;
        for (const SheetCell& cell : cells) {
            const std::size_t before = text_.size();
            if (has_text) text_ += " | ";
            if (append_cell_text(cell.value, text_)) {
                has_text = true;
            } else {
                text_.resize(before);
            }
        }
        if (!has_text) text_.resize(row_start);
        return offset == max_sheet_rows ? truncate() : true;
    }

  private:
    bool truncate() {
        text_ += "\n... (truncated)";
        return false;
    }

    std::string& text_;
    std::optional<std::uint32_t> first_row_;
};

}  // namespace

bool append_cell_text(const CellValue& cell, std::string& out) {
    switch (cell.kind) {
        case CellValue::Kind::integer: {
            char buffer[24];
            auto result = std::to_chars(buffer, buffer + sizeof buffer, cell.integer);
            out.append(buffer, result.ptr);
            return true;
        }
        case CellValue::Kind::date_time:
            if (append_date_time(cell, out)) return true;
            append_number(cell.number, out);
            return true;
        case CellValue::Kind::number:
            append_number(cell.number, out);
            return true;
        case CellValue::Kind::text:
        case CellValue::Kind::iso_date_time:
            if (cell.text.empty()) return false;
            out += cell.text;
            return true;
        case CellValue::Kind::boolean:
            out += cell.boolean ? "true" : "false";
            return true;
        case CellValue::Kind::error:
            out += "#ERR:";
            out += error_name(cell.error);
            return true;
        case CellValue::Kind::empty:
        case CellValue::Kind::iso_duration:
            return false;
    }
    return false;
}

Result<ExtractedContent> extract_spreadsheet(const std::filesystem::path& path) {
    auto workbook = has_xls_extension(path) ? open_xls_workbook(path) : open_xlsx_workbook(path);
    if (!workbook) return fail(in_context(workbook.error(), "Failed to open spreadsheet"));

    const auto& names = (*workbook)->sheet_names();
    std::string text;
    std::optional<Error> first_failure;
    std::size_t sheets_read = 0;
    for (std::size_t index = 0; index < names.size(); ++index) {
        const std::size_t sheet_start = text.size();
        if (!text.empty()) text += '\n';
        text += page_break_marker(PageKind::sheet, index + 1);
        SheetRenderer renderer(text);
        const Status read = (*workbook)->read_sheet(
            index, [&](std::uint32_t row, std::span<const SheetCell> cells) {
                return renderer.add_row(row, cells);
            });
        if (read) {
            ++sheets_read;
        } else {
            text.resize(sheet_start);
            if (!first_failure) first_failure = read.error();
        }
    }
    // A workbook none of whose sheets reads holds nothing findable: that is a
    // refusal, not an empty success.
    if (sheets_read == 0 && first_failure) {
        return fail(in_context(damaged(*first_failure), "Failed to read spreadsheet"));
    }
    return ExtractedContent{std::move(text),
                            nlohmann::json{{"type", "xlsx"}, {"sheet_count", names.size()}}};
}

}  // namespace app_lib::indexer::extractor
