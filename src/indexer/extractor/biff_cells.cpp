// Records are walked by their length fields, each checked against the
// stream's end. A record's CONTINUE records are read with it as one run of
// bytes; where a string's characters cross into a CONTINUE record, that
// record starts with a new options byte (8- or 16-bit characters).
// Substreams nested in a sheet (its embedded charts, which cache their
// series as cell records of their own) are passed over.
#include "indexer/extractor/biff_cells.h"

#include <algorithm>
#include <bit>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "indexer/extractor/code_pages.h"
#include "indexer/extractor/number_formats.h"
#include "indexer/extractor/refusal.h"

namespace app_lib::indexer::extractor {
namespace {

constexpr std::uint16_t kFormula = 0x0006;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kDateMode = 0x0022;
constexpr std::uint16_t kFilePass = 0x002F;
constexpr std::uint16_t kContinue = 0x003C;
constexpr std::uint16_t kCodePage = 0x0042;
constexpr std::uint16_t kBoundSheet = 0x0085;
constexpr std::uint16_t kMulRk = 0x00BD;
constexpr std::uint16_t kRString = 0x00D6;
constexpr std::uint16_t kXf = 0x00E0;
constexpr std::uint16_t kSst = 0x00FC;
constexpr std::uint16_t kLabelSst = 0x00FD;
constexpr std::uint16_t kNumber = 0x0203;
constexpr std::uint16_t kLabel = 0x0204;
constexpr std::uint16_t kBoolErr = 0x0205;
constexpr std::uint16_t kString = 0x0207;
constexpr std::uint16_t kRk = 0x027E;
constexpr std::uint16_t kFormat = 0x041E;
constexpr std::uint16_t kBof = 0x0809;
constexpr std::uint16_t kBiff5 = 0x0500;
constexpr std::uint16_t kBiff8 = 0x0600;
constexpr std::uint16_t kChartSubstream = 0x0020;

std::uint16_t u16_at(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
    return u16_at(bytes, at) | std::uint32_t{u16_at(bytes, at + 2)} << 16;
}

double f64_at(std::string_view bytes, std::size_t at) {
    return std::bit_cast<double>(u32_at(bytes, at) | std::uint64_t{u32_at(bytes, at + 4)} << 32);
}

struct Record {
    std::uint16_t type;
    std::string_view body;
    std::size_t next;  // where the following record starts
};

// The record at `at`, or none at the stream's end or a record cut short.
std::optional<Record> record_at(std::string_view stream, std::size_t at) {
    if (at > stream.size() || stream.size() - at < 4) return std::nullopt;
    const std::uint16_t length = u16_at(stream, at + 2);
    if (stream.size() - at - 4 < length) return std::nullopt;
    return Record{u16_at(stream, at), stream.substr(at + 4, length), at + 4 + length};
}

std::optional<CellError> error_of(unsigned char code) {
    switch (code) {
        case 0x00:
            return CellError::null;
        case 0x07:
            return CellError::div0;
        case 0x0F:
            return CellError::value;
        case 0x17:
            return CellError::ref;
        case 0x1D:
            return CellError::name;
        case 0x24:
            return CellError::num;
        case 0x2A:
            return CellError::na;
        case 0x2B:
            return CellError::getting_data;
        default:
            return std::nullopt;
    }
}

// A boolean, or an error value when `is_error`; none for an unknown error code.
std::optional<CellValue> bool_or_error(unsigned char value, bool is_error) {
    CellValue cell;
    if (!is_error) {
        cell.kind = CellValue::Kind::boolean;
        cell.boolean = value != 0;
        return cell;
    }
    const auto error = error_of(value);
    if (!error) return std::nullopt;
    cell.kind = CellValue::Kind::error;
    cell.error = *error;
    return cell;
}

// An RK number: a 30-bit integer or the top 30 bits of a double, perhaps
// divided by 100.
double rk_value(std::uint32_t rk) {
    double value = (rk & 2) != 0 ? static_cast<double>(static_cast<std::int32_t>(rk) >> 2)
                                 : std::bit_cast<double>(std::uint64_t{rk & 0xFFFFFFFCu} << 32);
    return (rk & 1) != 0 ? value / 100 : value;
}

// The body of a record and of the CONTINUE records after it, read as one.
class RecordReader {
  public:
    RecordReader(std::string_view stream, const Record& first) {
        segments_.push_back(first.body);
        for (auto next = record_at(stream, first.next); next && next->type == kContinue;
             next = record_at(stream, next->next)) {
            segments_.push_back(next->body);
        }
    }

    bool exhausted() const { return segment_ >= segments_.size(); }

    std::optional<std::uint32_t> unsigned_le(std::size_t bytes) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            const auto byte = next_byte();
            if (!byte) return std::nullopt;
            value |= std::uint32_t{*byte} << (8 * i);
        }
        return value;
    }

    bool skip(std::size_t bytes) {
        for (; bytes > 0; --bytes) {
            if (!next_byte()) return false;
        }
        return true;
    }

    // True, with the next segment entered, when a string's characters reach
    // the end of a record and go on in the next.
    bool enter_continuation() {
        settle();
        if (segment_ == 0 || offset_ != 0 || exhausted()) return false;
        return crossed_;
    }

  private:
    std::optional<unsigned char> next_byte() {
        settle();
        if (exhausted()) return std::nullopt;
        crossed_ = false;
        return static_cast<unsigned char>(segments_[segment_][offset_++]);
    }

    // Moves past finished segments, noting that a boundary was crossed.
    void settle() {
        while (!exhausted() && offset_ == segments_[segment_].size()) {
            ++segment_;
            offset_ = 0;
            crossed_ = true;
        }
    }

    std::vector<std::string_view> segments_;
    std::size_t segment_ = 0;
    std::size_t offset_ = 0;
    bool crossed_ = false;
};

// The strings of the workbook's version: BIFF8's 8- or 16-bit characters
// with their options byte, or BIFF5's bytes in the workbook's code page.
class StringReader {
  public:
    StringReader(bool biff8, Decoder& code_page) : biff8_(biff8), code_page_(code_page) {}

    // A string whose character count takes `count_bytes` bytes; rich-text
    // runs and phonetic data after its characters are passed over.
    std::optional<std::string> read(RecordReader& reader, std::size_t count_bytes) const {
        const auto count = reader.unsigned_le(count_bytes);
        if (!count) return std::nullopt;
        std::string text;
        if (!biff8_) {
            std::string bytes;
            for (std::uint32_t i = 0; i < *count; ++i) {
                const auto byte = reader.unsigned_le(1);
                if (!byte) return std::nullopt;
                bytes += static_cast<char>(*byte);
            }
            code_page_.append(text, bytes);
            return text;
        }
        const auto options = reader.unsigned_le(1);
        if (!options) return std::nullopt;
        bool wide = (*options & 0x01) != 0;
        const auto runs = (*options & 0x08) != 0 ? reader.unsigned_le(2) : 0u;
        const auto phonetic_bytes = (*options & 0x04) != 0 ? reader.unsigned_le(4) : 0u;
        if (!runs || !phonetic_bytes) return std::nullopt;
        char32_t high_surrogate = 0;  // 0: none pending
        for (std::uint32_t i = 0; i < *count; ++i) {
            if (reader.enter_continuation()) {
                const auto continued = reader.unsigned_le(1);
                if (!continued) return std::nullopt;
                wide = (*continued & 0x01) != 0;
            }
            const auto unit = reader.unsigned_le(wide ? 2 : 1);
            if (!unit) return std::nullopt;
            append_unit(text, static_cast<char32_t>(*unit), high_surrogate);
        }
        if (high_surrogate != 0) append_code_point(text, high_surrogate);
        if (!reader.skip(std::size_t{*runs} * 4) || !reader.skip(*phonetic_bytes)) {
            return std::nullopt;
        }
        return text;
    }

    std::optional<std::string> read(std::string_view body, std::size_t count_bytes) const {
        RecordReader reader({}, Record{0, body, std::string_view::npos});
        return read(reader, count_bytes);
    }

  private:
    // UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
    static void append_unit(std::string& out, char32_t unit, char32_t& high) {
        if (high != 0 && unit >= 0xDC00 && unit < 0xE000) {
            append_code_point(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
            high = 0;
            return;
        }
        if (high != 0) append_code_point(out, high);
        high = 0;
        if (unit >= 0xD800 && unit < 0xDC00) {
            high = unit;
        } else {
            append_code_point(out, unit);
        }
    }

    bool biff8_;
    Decoder& code_page_;
};

class BiffWorkbook final : public Workbook {
  public:
    static Result<std::unique_ptr<Workbook>> open(std::string stream) {
        auto workbook = std::unique_ptr<BiffWorkbook>(new BiffWorkbook(std::move(stream)));
        if (auto status = workbook->read_globals(); !status) return fail(status.error());
        return std::unique_ptr<Workbook>(std::move(workbook));
    }

    const std::vector<std::string>& sheet_names() const override { return names_; }

    Status read_sheet(std::size_t index, const RowSink& sink) override {
        const auto bof = record_at(stream_, sheet_offsets_[index]);
        if (!bof || bof->type != kBof) return fail("the sheet's records cannot be found");
        // A chart sheet holds no cells, only its series' cached values.
        if (bof->body.size() >= 4 && u16_at(bof->body, 2) == kChartSubstream) return {};
        SheetReader sheet(*this);
        std::size_t depth = 1;
        for (auto record = record_at(stream_, bof->next); record;
             record = record_at(stream_, record->next)) {
            if (record->type == kBof) ++depth;
            if (record->type == kEof && --depth == 0) break;
            if (depth == 1) sheet.add(*record);
        }
        return sheet.deliver(sink);
    }

  private:
    explicit BiffWorkbook(std::string stream) : stream_(std::move(stream)) {}

    // The records before the first sheet: encryption, code page, date
    // system, number formats, cell formats, sheet list, shared strings.
    Status read_globals() {
        const auto bof = record_at(stream_, 0);
        if (!bof || bof->type != kBof || bof->body.size() < 2) {
            return fail("the workbook's records cannot be read");
        }
        biff8_ = u16_at(bof->body, 0) == kBiff8;
        std::unordered_map<std::uint16_t, DateForm> format_forms;
        std::vector<std::uint16_t> xf_formats;
        for (auto record = record_at(stream_, bof->next); record && record->type != kEof;
             record = record_at(stream_, record->next)) {
            const std::string_view body = record->body;
            switch (record->type) {
                case kFilePass:
                    return fail(refusal(password_protected));
                case kCodePage:
                    if (body.size() >= 2) set_code_page(u16_at(body, 0));
                    break;
                case kDateMode:
                    date_1904_ = body.size() >= 2 && u16_at(body, 0) == 1;
                    break;
                case kFormat:
                    if (body.size() >= 3) {
                        const auto code = strings().read(body.substr(2), biff8_ ? 2 : 1);
                        if (code) format_forms[u16_at(body, 0)] = date_form_of_code(*code);
                    }
                    break;
                case kXf:
                    if (body.size() >= 4) xf_formats.push_back(u16_at(body, 2));
                    break;
                case kBoundSheet:
                    if (body.size() < 7) return fail("the workbook's sheet list cannot be read");
                    names_.push_back(strings().read(body.substr(6), 1).value_or(std::string()));
                    sheet_offsets_.push_back(u32_at(body, 0));
                    break;
                case kSst:
                    read_shared_strings(*record);
                    break;
                default:
                    break;
            }
        }
        for (std::uint16_t format : xf_formats) {
            const auto own = format_forms.find(format);
            xf_date_forms_.push_back(own != format_forms.end() ? own->second
                                                               : date_form_of_builtin(format));
        }
        return {};
    }

    void set_code_page(std::uint16_t code_page) {
        // 32768 is the Macintosh's Roman; 1200 (UTF-16) says BIFF8 strings are Unicode.
        const std::string_view encoding =
            code_page == 32768 ? "MACINTOSH" : code_page_encoding(code_page);
        if (!encoding.empty() && code_page != 1200)
            code_page_ = std::make_unique<Decoder>(encoding);
    }

    StringReader strings() const { return StringReader(biff8_, *code_page_); }

    // The table's strings, as many as it holds before its records end.
    void read_shared_strings(const Record& record) {
        RecordReader reader(stream_, record);
        const auto unique = reader.skip(4) ? reader.unsigned_le(4) : std::nullopt;
        for (std::uint32_t index = 0; unique && index < *unique; ++index) {
            auto text = strings().read(reader, 2);
            if (!text) break;
            shared_strings_.push_back(std::move(*text));
        }
    }

    // The cells of one sheet as its records give them; delivered sorted,
    // since writers keep rows in blocks rather than strictly in order.
    class SheetReader {
      public:
        explicit SheetReader(const BiffWorkbook& workbook) : workbook_(workbook) {}

        void add(const Record& record) {
            const std::string_view body = record.body;
            if (record.type == kString) return formula_string(record);
            if (body.size() < 6) return;
            const std::uint16_t row = u16_at(body, 0), column = u16_at(body, 2);
            const std::uint16_t xf = u16_at(body, 4);
            switch (record.type) {
                case kNumber:
                    if (body.size() >= 14) add_number(row, column, xf, f64_at(body, 6));
                    break;
                case kRk:
                    if (body.size() >= 10) add_number(row, column, xf, rk_value(u32_at(body, 6)));
                    break;
                case kMulRk:
                    // Pairs of a cell format and an RK number, then the last column.
                    for (std::size_t at = 4, col = column; at + 6 + 2 <= body.size();
                         at += 6, ++col) {
                        add_number(row, static_cast<std::uint32_t>(col), u16_at(body, at),
                                   rk_value(u32_at(body, at + 2)));
                    }
                    break;
                case kLabelSst:
                    if (body.size() >= 10) add_shared_string(row, column, u32_at(body, 6));
                    break;
                case kLabel:
                case kRString:
                    add_string(record, 6, row, column);
                    break;
                case kBoolErr:
                    if (body.size() < 8) break;
                    if (auto value =
                            bool_or_error(static_cast<unsigned char>(body[6]), body[7] != 0)) {
                        add(row, column, *value);
                    }
                    break;
                case kFormula:
                    if (body.size() >= 14) formula(row, column, xf, body);
                    break;
                default:
                    break;
            }
        }

        Status deliver(const RowSink& sink) {
            std::stable_sort(cells_.begin(), cells_.end(),
                             [](const SheetCell& a, const SheetCell& b) {
                                 return a.row != b.row ? a.row < b.row : a.column < b.column;
                             });
            std::vector<SheetCell> row;
            for (std::size_t at = 0; at < cells_.size(); ++at) {
                // A cell written twice keeps its last value.
                const bool repeated = at + 1 < cells_.size() &&
                                      cells_[at + 1].row == cells_[at].row &&
                                      cells_[at + 1].column == cells_[at].column;
                if (!repeated) row.push_back(cells_[at]);
                const bool row_ends =
                    at + 1 == cells_.size() || cells_[at + 1].row != cells_[at].row;
                if (!row_ends || row.empty()) continue;
                if (!sink(row.front().row, row)) return {};
                row.clear();
            }
            return {};
        }

      private:
        void add(std::uint32_t row, std::uint32_t column, CellValue value) {
            pending_string_.reset();
            cells_.push_back({row, column, value});
        }

        void add_number(std::uint32_t row, std::uint32_t column, std::uint16_t xf, double number) {
            CellValue value{.kind = CellValue::Kind::number, .number = number};
            const auto& forms = workbook_.xf_date_forms_;
            if (xf < forms.size() && forms[xf] != DateForm::none) {
                value.kind = CellValue::Kind::date_time;
                value.date_form = forms[xf];
                value.date_1904 = workbook_.date_1904_;
            }
            add(row, column, value);
        }

        void add_shared_string(std::uint32_t row, std::uint32_t column, std::uint32_t index) {
            if (index >= workbook_.shared_strings_.size()) return;
            add(row, column,
                {.kind = CellValue::Kind::text, .text = workbook_.shared_strings_[index]});
        }

        void add_text(std::uint32_t row, std::uint32_t column, std::string text) {
            add(row, column,
                {.kind = CellValue::Kind::text, .text = texts_.emplace_back(std::move(text))});
        }

        // A formula's cached result: a number, or in bytes 6 to 13 a kind
        // (string, boolean, error, empty string) marked by 0xFFFF at 12.
        void formula(std::uint32_t row, std::uint32_t column, std::uint16_t xf,
                     std::string_view body) {
            if (u16_at(body, 12) != 0xFFFF) return add_number(row, column, xf, f64_at(body, 6));
            const auto kind = static_cast<unsigned char>(body[6]);
            if (kind == 0) {
                pending_string_.emplace(row, column);
            } else if (kind == 1 || kind == 2) {
                if (auto value = bool_or_error(static_cast<unsigned char>(body[8]), kind == 2)) {
                    add(row, column, *value);
                }
            }
        }

        // The string result of the formula just read, in its own record.
        void formula_string(const Record& record) {
            if (!pending_string_) return;
            const auto [row, column] = *pending_string_;
            add_string(record, 0, row, column);
            pending_string_.reset();
        }

        // The string at `offset` in `record`, which long texts continue.
        void add_string(const Record& record, std::size_t offset, std::uint32_t row,
                        std::uint32_t column) {
            RecordReader reader(workbook_.stream_, record);
            if (!reader.skip(offset)) return;
            if (auto text = workbook_.strings().read(reader, 2)) {
                add_text(row, column, std::move(*text));
            }
        }

        const BiffWorkbook& workbook_;
        std::vector<SheetCell> cells_;
        std::deque<std::string> texts_;  // what the cells' texts point into
        std::optional<std::pair<std::uint32_t, std::uint32_t>> pending_string_;
    };

    std::string stream_;
    bool biff8_ = true;
    bool date_1904_ = false;
    std::unique_ptr<Decoder> code_page_ =
        std::make_unique<Decoder>("CP1252");  // of BIFF5's strings
    std::vector<std::string> names_;
    std::vector<std::size_t> sheet_offsets_;  // of each sheet's BOF record
    std::vector<std::string> shared_strings_;
    std::vector<DateForm> xf_date_forms_;
};

}  // namespace

bool is_biff5_or_biff8(std::string_view workbook) {
    const auto bof = record_at(workbook, 0);
    if (!bof || bof->type != kBof || bof->body.size() < 2) return false;
    const std::uint16_t version = u16_at(bof->body, 0);
    return version == kBiff5 || version == kBiff8;
}

Result<std::unique_ptr<Workbook>> open_biff_workbook(std::string workbook) {
    return BiffWorkbook::open(std::move(workbook));
}

}  // namespace app_lib::indexer::extractor
