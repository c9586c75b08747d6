// Workbook readers behind spreadsheet extraction: sheet names in workbook
// order and the cells of one sheet, for xlsx (libzip + pugixml) and xls (FreeXL).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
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

// The non-empty cells of one sheet in row-major order; the used area spans
// the first to the last row among them.
struct SheetCells {
    std::vector<SheetCell> cells;
    std::shared_ptr<const void> storage;  // what the cells' texts point into
};

class Workbook {
  public:
    virtual ~Workbook() = default;
    virtual const std::vector<std::string>& sheet_names() const = 0;
    // The cells of the sheet at `index` in sheet_names(); the cells of the
    // previous read may be released by this call.
    virtual Result<SheetCells> read_sheet(std::size_t index) = 0;
};

Result<std::unique_ptr<Workbook>> open_xlsx_workbook(const std::filesystem::path& path);
Result<std::unique_ptr<Workbook>> open_xls_workbook(const std::filesystem::path& path);

}  // namespace app_lib::indexer::extractor
