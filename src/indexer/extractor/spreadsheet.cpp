// Spreadsheet extraction: rendering of the cells that a workbook reader delivers.
#include "indexer/extractor/spreadsheet.h"

#include <cctype>
#include <charconv>
#include <cmath>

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

bool has_xls_extension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".xls";
}

// Appends the sheet's row lines to `text`, a line feed before each line when
// `text` already holds one.
void render_sheet(const SheetCells& sheet, std::string& text) {
    const auto& cells = sheet.cells;
    if (cells.empty()) return;
    auto cell = cells.begin();
    std::uint64_t rendered_rows = 0;
    for (std::uint64_t row = cells.front().row; row <= cells.back().row; ++row) {
        std::size_t row_start = text.size();
        text += '\n';
        bool has_text = false;
        for (; cell != cells.end() && cell->row == row; ++cell) {
            std::size_t before = text.size();
            if (has_text) text += " | ";
            if (append_cell_text(cell->value, text)) {
                has_text = true;
            } else {
                text.resize(before);
            }
        }
        if (!has_text) text.resize(row_start);
        if (++rendered_rows > max_sheet_rows) {
            text += "\n... (truncated)";
            return;
        }
    }
}

}  // namespace

bool append_cell_text(const CellValue& cell, std::string& out) {
    switch (cell.kind) {
        case CellValue::Kind::integer: {
            char buffer[24];
            auto result = std::to_chars(buffer, buffer + sizeof buffer, cell.integer);
            out.append(buffer, result.ptr);
            return true;
        }
        case CellValue::Kind::number:
        case CellValue::Kind::date_time:
            append_number(cell.number, out);
            return true;
        case CellValue::Kind::text:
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
        case CellValue::Kind::iso_date_time:
        case CellValue::Kind::iso_duration:
            return false;
    }
    return false;
}

std::optional<std::string> cell_text(const CellValue& cell) {
    std::string text;
    if (!append_cell_text(cell, text)) return std::nullopt;
    return text;
}

Result<ExtractedContent> extract_spreadsheet(const std::filesystem::path& path) {
    auto workbook = has_xls_extension(path) ? open_xls_workbook(path) : open_xlsx_workbook(path);
    if (!workbook) return fail(workbook.error().context("Failed to open spreadsheet"));

    const auto& names = (*workbook)->sheet_names();
    std::string text;
    for (std::size_t index = 0; index < names.size(); ++index) {
        auto sheet = (*workbook)->read_sheet(index);
        if (!sheet) continue;
        if (!text.empty()) text += '\n';
        text += page_break_marker(PageKind::sheet, index + 1);
        render_sheet(*sheet, text);
    }
    return ExtractedContent{std::move(text),
                            nlohmann::json{{"type", "xlsx"}, {"sheet_count", names.size()}}};
}

}  // namespace app_lib::indexer::extractor
