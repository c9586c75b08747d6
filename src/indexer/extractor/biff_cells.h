// The cells of a legacy workbook's BIFF stream (BIFF5 of Excel 5 and 95,
// BIFF8 of Excel 97 to 2003), read record by record: the sheet list, the
// shared strings (continued across records, with rich-text runs and Asian
// phonetic data), the number formats that mark dates, and every kind of cell
// record. The xls reader uses it for every workbook stream of these
// versions; FreeXL, which refuses shared strings continued in 16-bit
// characters, reads only the older bare streams.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "indexer/extractor/spreadsheet_reader.h"
#include "lib/error.h"

namespace app_lib::indexer::extractor {

// True for a stream that opens with a BIFF5 or BIFF8 beginning-of-file record.
bool is_biff5_or_biff8(std::string_view workbook);

// The workbook in `workbook` (the compound file's Workbook or Book stream).
// Fails for an encrypted workbook (it is protected by a password) and for
// one whose sheet list cannot be read; a sheet whose records end early gives
// the cells read before the end.
Result<std::unique_ptr<Workbook>> open_biff_workbook(std::string workbook);

}  // namespace app_lib::indexer::extractor
