// Legacy xls workbooks through FreeXL. FreeXL follows only the plainest
// compound-file layout (it misreads a workbook kept in the mini stream, as
// spreadsheet libraries write small ones), so the workbook stream is taken
// out here and handed to it in a compound file of that layout, in memory.
// FreeXL hands dates and times out as text; they are turned back into the
// serial numbers the workbook stores. Booleans, error values and formula
// results, which it gets wrong or skips, come from our own scan of the stream.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include <freexl.h>

#include "indexer/extractor/biff_cells.h"
#include "indexer/extractor/compound_file.h"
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
            return Error("not an Excel 97-2003 workbook");
        case FREEXL_BIFF_WORKBOOK_NOT_FOUND:
            return Error("no workbook stream");
        case FREEXL_BIFF_INVALID_BOF:
            return Error("invalid workbook record");
        case FREEXL_INVALID_CHARACTER:
            return Error("invalid character in a text");
        case FREEXL_UNSUPPORTED_CHARSET:
            return Error("unsupported code page");
        default:
            return Error(fmt::format("damaged workbook (FreeXL error {})", code));
    }
}

// Days of `date` after the epoch of the workbook's date system.
double serial_day(std::chrono::year_month_day date, bool date_1904) {
    using namespace std::chrono;
    auto epoch =
        date_1904 ? sys_days(year{1904} / January / 1) : sys_days(year{1899} / December / 30);
    return static_cast<double>((sys_days(date) - epoch).count());
}

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or "HH:MM:SS" as a serial number.
std::optional<double> serial_number(const char* text, int type, bool date_1904) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    double serial = 0;
    if (type == FREEXL_CELL_TIME) {
        if (std::sscanf(text, "%d:%d:%d", &h, &mi, &s) != 3) return std::nullopt;
    } else {
        int fields = std::sscanf(text, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
        if (fields != 3 && fields != 6) return std::nullopt;
        std::chrono::year_month_day date{std::chrono::year{y}, std::chrono::month(mo),
                                         std::chrono::day(d)};
        if (!date.ok()) return std::nullopt;
        serial = serial_day(date, date_1904);
    }
    return serial + (h * 3600 + mi * 60 + s) / 86400.0;
}

// FreeXL reads a path: the file is written to an anonymous file in memory,
// reached through the process's descriptor table.
class MemoryFile {
  public:
    static Result<MemoryFile> create(std::string_view bytes) {
        MemoryFile file(::memfd_create("workbook", MFD_CLOEXEC));
        if (file.fd_ < 0)
            return fail("cannot hold the workbook in memory: {}", std::strerror(errno));
        for (std::size_t written = 0; written < bytes.size();) {
            const ssize_t count = ::write(file.fd_, bytes.data() + written, bytes.size() - written);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) {
                return fail("cannot hold the workbook in memory: {}", std::strerror(errno));
            }
            written += static_cast<std::size_t>(count);
        }
        return file;
    }
    MemoryFile(MemoryFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ~MemoryFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::string path() const { return fmt::format("/proc/self/fd/{}", fd_); }

  private:
    explicit MemoryFile(int fd) : fd_(fd) {}
    int fd_;
};

Result<const void*> open_with_freexl(const std::string& path) {
    const void* handle = nullptr;
    if (int code = freexl_open(path.c_str(), &handle); code != FREEXL_OK) {
        if (handle != nullptr) freexl_close(handle);
        return fail(freexl_error(code));
    }
    // FreeXL reports a record it cannot parse as success with no workbook.
    if (handle == nullptr) return fail("a record of the workbook cannot be read");
    return handle;
}

class XlsWorkbook final : public Workbook {
  public:
    static Result<std::unique_ptr<Workbook>> open(const std::filesystem::path& path) {
        auto file = platform::read_whole_file(path);
        if (!file) return fail(file.error());
        const void* handle = nullptr;
        BiffCells cells;
        if (file->starts_with("\xD0\xCF\x11\xE0")) {
            auto stream = read_compound_stream(*file, {"Workbook", "Book"});
            if (!stream) return fail(stream.error());
            auto container = single_stream_compound_file("Workbook", *stream);
            if (!container) return fail(container.error());
            auto memory = MemoryFile::create(*container);
            if (!memory) return fail(memory.error());
            auto opened = open_with_freexl(memory->path());
            if (!opened) return fail(opened.error());
            handle = *opened;
            cells = BiffCells::scan(*stream);
        } else {
            // Excel 2.x to 4.0 files are a bare BIFF stream, which FreeXL reads as it is.
            auto opened = open_with_freexl(path.string());
            if (!opened) return fail(opened.error());
            handle = *opened;
        }
        auto workbook = std::unique_ptr<XlsWorkbook>(new XlsWorkbook(handle, std::move(cells)));
        if (auto status = workbook->read_sheet_names(); !status) return fail(status.error());
        return std::unique_ptr<Workbook>(std::move(workbook));
    }

    ~XlsWorkbook() override { freexl_close(handle_); }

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
                const CellValue* scanned = cells_.find(index, row, column);
                const CellValue value = scanned ? *scanned : to_cell_value(cell);
                if (value.kind != CellValue::Kind::empty) cells.push_back({row, column, value});
            }
            if (!cells.empty() && !sink(row, cells)) return {};
        }
        return {};
    }

  private:
    XlsWorkbook(const void* handle, BiffCells cells) : handle_(handle), cells_(std::move(cells)) {}

    Status read_sheet_names() {
        unsigned int count = 0;
        if (int code = freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &count);
            code != FREEXL_OK) {
            return fail(freexl_error(code));
        }
        unsigned int date_mode = 0;
        if (freexl_get_info(handle_, FREEXL_BIFF_DATEMODE, &date_mode) == FREEXL_OK) {
            date_1904_ = date_mode == FREEXL_BIFF_DATEMODE_1904;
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

    // Texts point into FreeXL's own tables, valid until the next sheet is selected.
    CellValue to_cell_value(const FreeXL_CellValue& cell) const {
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
                value.kind = CellValue::Kind::text;
                value.text = cell.value.text_value == nullptr ? "" : cell.value.text_value;
                break;
            case FREEXL_CELL_DATE:
            case FREEXL_CELL_DATETIME:
            case FREEXL_CELL_TIME:
                if (auto serial = serial_number(cell.value.text_value, cell.type, date_1904_)) {
                    value.kind = CellValue::Kind::date_time;
                    value.number = *serial;
                }
                break;
            default:
                break;
        }
        return value;
    }

    const void* handle_;
    BiffCells cells_;
    std::vector<std::string> sheet_names_;
    bool date_1904_ = false;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_xls_workbook(const std::filesystem::path& path) {
    return XlsWorkbook::open(path);
}

}  // namespace app_lib::indexer::extractor
