// The streaming reader of one xlsx worksheet part: its XML is fed piece by
// piece as it inflates, and every row goes to the sink when its end tag is
// read, so that a sheet of hundreds of megabytes never sits in memory. Used by
// the xlsx workbook reader only.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "indexer/extractor/spreadsheet_reader.h"
#include "lib/error.h"

namespace app_lib::indexer::extractor {

// What the workbook's other parts say about the cells of its sheets; the
// spans must outlive the parser.
struct XlsxWorkbookParts {
    std::span<const std::string_view> shared_strings;
    std::span<const DateForm> style_date_forms;  // by cell style index
    bool date_1904;
};

class XlsxSheetParser {
  public:
    XlsxSheetParser(XlsxWorkbookParts parts, const RowSink& sink);
    ~XlsxSheetParser();
    XlsxSheetParser(const XlsxSheetParser&) = delete;
    XlsxSheetParser& operator=(const XlsxSheetParser&) = delete;

    // Parses the next piece of the part (`last` for the final one). True while
    // the sink wants more rows, false once it stopped the sheet; an error for
    // XML that is not well-formed or a cell that cannot be read.
    Result<bool> feed(std::string_view piece, bool last);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace app_lib::indexer::extractor
