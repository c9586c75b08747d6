// Legacy xls workbooks. Excel 5 to 2003 keep the workbook stream in a
// compound file; it is taken out (from regular sectors or the mini stream)
// and read by our own record reader (biff_cells.h). Excel 2.x to 4.0 files
// are a bare BIFF stream, which FreeXL reads; it hands dates and times out
// as text in the form the other readers give them.
#include <freexl.h>

#include "indexer/extractor/biff_cells.h"
#include "indexer/extractor/compound_file.h"
#include "indexer/extractor/refusal.h"
#include "indexer/extractor/spreadsheet_reader.h"
#include "lib/utf8.h"
#include "platform/file_io.h"

namespace app_lib::indexer::extractor {
namespace {

Error freexl_error(int code) {
    switch (code) {
        case FREEXL_FILE_NOT_FOUND:
            return Error("file not found");
        case FREEXL_INSUFFICIENT_MEMORY:
            return Error("out of memory");
        case FREEXL_INVALID_CFBF_HEADER:
        case FREEXL_CFBF_INVALID_SIGNATURE:
            return Error("not an Excel workbook");
        case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
            return Error("no workbook stream");
        case FREEXL_BIFF_INVALID_BOF:
            return Error("not an Excel workbook");
        case FREEXL_INVALID_CHARACTER:
            return Error("invalid character in a text");
        case FREEXL_UNSUPPORTED_CHARSET:
            return Error("unsupported code page");
        default:
            return damaged(Error(fmt::format("FreeXL error {}", code)));
    }
}

class FreexlWorkbook final : public Workbook {
  public:
    static Result<std::unique_ptr<Workbook>> open(const std::filesystem::path& path) {
        const void* handle = nullptr;
        if (int code = freexl_open(path.c_str(), &handle); code != FREEXL_OK) {
            if (handle != nullptr) freexl_close(handle);
            return fail(freexl_error(code));
        }
        // FreeXL reports a record it cannot parse as success with no workbook.
        if (handle == nullptr)
            return fail(damaged(Error("one of the workbook's records cannot be read")));
        auto workbook = std::unique_ptr<FreexlWorkbook>(new FreexlWorkbook(handle));
        if (auto status = workbook->read_sheet_names(); !status) return fail(status.error());
        return std::unique_ptr<Workbook>(std::move(workbook));
    }

    ~FreexlWorkbook() override { freexl_close(handle_); }

    const std::vector<std::string>& sheet_names() const override { return sheet_names_; }

    Status read_sheet(std::size_t index, const RowSink& sink) override {
        if (int code = freexl_select_active_worksheet(handle_, static_cast<unsigned short>(index));
            code != FREEXL_OK) {
            return fail(freexl_error(code));
        }
        unsigned int rows = 0;
        unsigned short columns = 0;
        if (int code = freexl_worksheet_dimensions(handle_, &rows, &columns); code != FREEXL_OK) {
            return fail(freexl_error(code));
        }
        // FreeXL holds rows x columns cells; a sheet may declare billions of
        // rows of no columns, which hold no cells to visit.
        if (columns == 0) return {};
        std::vector<SheetCell> cells;
        for (unsigned int row = 0; row < rows; ++row) {
            cells.clear();
            for (unsigned short column = 0; column < columns; ++column) {
                FreeXL_CellValue cell;
                if (int code = freexl_get_cell_value(handle_, row, column, &cell);
                    code != FREEXL_OK) {
                    return fail(freexl_error(code));
                }
                const CellValue value = to_cell_value(cell);
                if (value.kind != CellValue::Kind::empty) cells.push_back({row, column, value});
            }
            if (!cells.empty() && !sink(row, cells)) return {};
        }
        return {};
    }

  private:
    explicit FreexlWorkbook(const void* handle) : handle_(handle) {}

    Status read_sheet_names() {
        unsigned int count = 0;
        if (int code = freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &count);
            code != FREEXL_OK) {
            return fail(freexl_error(code));
        }
        for (unsigned int index = 0; index < count; ++index) {
            const char* name = nullptr;
            if (int code =
                    freexl_get_worksheet_name(handle_, static_cast<unsigned short>(index), &name);
                code != FREEXL_OK) {
                return fail(freexl_error(code));
            }
            sheet_names_.push_back(utf8::to_lossy(name == nullptr ? "" : name));
        }
        return {};
    }

    // Texts point into FreeXL's own tables, valid until the next sheet is
    // selected. Its dates and times ("2009-10-01", "2009-10-01 20:24:00",
    // "20:24:00") are kept as the texts they are.
    static CellValue to_cell_value(const FreeXL_CellValue& cell) {
        CellValue value;
        switch (cell.type) {
            case FREEXL_CELL_INT:
                value.kind = CellValue::Kind::integer;
                value.integer = cell.value.int_value;
                break;
            case FREEXL_CELL_DOUBLE:
                value.kind = CellValue::Kind::number;
                value.number = cell.value.double_value;
                break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
            case FREEXL_CELL_DATE:
            case FREEXL_CELL_DATETIME:
            case FREEXL_CELL_TIME:
                value.kind = CellValue::Kind::text;
                value.text = cell.value.text_value == nullptr ? "" : cell.value.text_value;
                break;
            default:
                break;
        }
        return value;
    }

    const void* handle_;
    std::vector<std::string> sheet_names_;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_xls_workbook(const std::filesystem::path& path) {
    auto file = platform::read_whole_file(path);
    if (!file) return fail(file.error());
    if (!is_compound_file(*file)) return FreexlWorkbook::open(path);
    if (is_encrypted_package(*file)) return fail(refusal(password_protected));
    auto stream = read_compound_stream(*file, {"Workbook", "Book"});
    if (!stream) return fail(damaged(stream.error()));
    if (!is_biff5_or_biff8(*stream)) return fail("not an Excel 5 to 2003 workbook");
    auto workbook = open_biff_workbook(std::move(*stream));
    if (!workbook && workbook.error() != refusal(password_protected)) {
        return fail(damaged(workbook.error()));
    }
    return workbook;
}

}  // namespace app_lib::indexer::extractor
