// The cells of a legacy workbook's BIFF stream that FreeXL gets wrong or
// leaves out: booleans and error values (it hands both out as the numbers 0
// and 1) and the cached results of formulas (it skips formula cells). The
// xls reader lays these over what FreeXL reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "indexer/extractor/spreadsheet.h"

namespace app_lib::indexer::extractor {

class BiffCells {
  public:
    // Scans the workbook stream; an encrypted or unreadable stream gives no cells.
    static BiffCells scan(std::string_view workbook);

    // The cell at `row` and `column` of the sheet at `sheet` (in workbook
    // order), or null. Its text stays valid as long as this object.
    const CellValue* find(std::size_t sheet, std::uint32_t row, std::uint32_t column) const;

  private:
    struct Cell {
        CellValue value;
        std::string text;  // what value.text points into
    };
    using SheetCells = std::unordered_map<std::uint64_t, Cell>;

    void add(std::size_t sheet, std::uint32_t row, std::uint32_t column, CellValue value,
             std::string text = {});
    void scan_sheet(std::string_view workbook, std::size_t sheet, std::size_t offset, bool biff8);

    std::vector<SheetCells> sheets_;
};

}  // namespace app_lib::indexer::extractor
