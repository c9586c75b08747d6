// Workbook readers behind spreadsheet extraction: sheet names in workbook
// order and the rows of one sheet, for xlsx (libzip, pugixml for the small
// parts, expat to stream the sheets) and xls (FreeXL).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "indexer/extractor/spreadsheet.h"
#include "lib/error.h"

namespace app_lib::indexer::extractor {

struct SheetCell {
    std::uint32_t row;  // from 0
    std::uint32_t column;
    CellValue value;
};

// Receives the rows of one sheet that hold any non-empty cell, in the order
// the sheet stores them, each row's cells left to right; the cells' texts stay
// valid during the call only. Returns false to end the reading of the sheet.
using RowSink = std::function<bool(std::uint32_t row, std::span<const SheetCell> cells)>;

class Workbook {
  public:
    virtual ~Workbook() = default;
    virtual const std::vector<std::string>& sheet_names() const = 0;
    // Streams the sheet at `index` in sheet_names() row by row into `sink`,
    // so that a huge sheet is never held whole; a damaged sheet can fail
    // after some of its rows were delivered.
    virtual Status read_sheet(std::size_t index, const RowSink& sink) = 0;
};

Result<std::unique_ptr<Workbook>> open_xlsx_workbook(const std::filesystem::path& path);
Result<std::unique_ptr<Workbook>> open_xls_workbook(const std::filesystem::path& path);

}  // namespace app_lib::indexer::extractor
