// Spreadsheets (xlsx, xls): a sheet marker line per sheet, then one line per
// row that holds any cell text, the cell texts joined by " | ".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "indexer/extractor/extracted_content.h"
#include "indexer/extractor/number_formats.h"
#include "lib/error.h"

namespace app_lib::indexer::extractor {

// Rows of one sheet rendered before "... (truncated)" ends it (the cap is
// tested after the row, so one more row than this is rendered).
inline constexpr std::uint64_t max_sheet_rows = 5000;

enum class CellError : std::uint8_t { div0, na, name, null, num, ref, value, getting_data };

// One cell as a workbook reader delivers it. Text points into storage that the
// reader keeps alive while the sheet is rendered.
struct CellValue {
    enum class Kind : std::uint8_t {
        empty,
        integer,
        number,
        text,
        boolean,
        date_time,      // a serial day number in `number`, shown in `date_form`
        iso_date_time,  // ISO 8601 text in `text`
        iso_duration,
        error,
    };
    Kind kind = Kind::empty;
    bool boolean = false;
    DateForm date_form = DateForm::none;
    bool date_1904 = false;  // serial days count from 1904-01-01, not 1899-12-30
    CellError error = CellError::div0;
    std::int64_t integer = 0;
    double number = 0;
    std::string_view text{};
};

// Appends the cell's text to `out`; false (and nothing appended) for empty
// cells, empty texts and ISO durations. Dates and times read "2009-10-01",
// "20:24:00", "2009-10-01 20:24:00" and, for elapsed times, "36:00:00".
bool append_cell_text(const CellValue& cell, std::string& out);

// Fails with "Failed to open spreadsheet" when the workbook cannot be opened;
// a sheet that cannot be read is left out silently.
Result<ExtractedContent> extract_spreadsheet(const std::filesystem::path& path);

}  // namespace app_lib::indexer::extractor
