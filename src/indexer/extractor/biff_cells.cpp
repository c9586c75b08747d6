// Records are walked by their length fields, each checked against the
// stream's end. Strings of formula results come from the STRING record that
// follows their FORMULA record, in UTF-16 or one byte per character.
#include "indexer/extractor/biff_cells.h"

#include <algorithm>
#include <bit>
#include <optional>

namespace app_lib::indexer::extractor {
namespace {

constexpr std::uint16_t kBof = 0x0809;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kBoundSheet = 0x0085;
constexpr std::uint16_t kFilePass = 0x002F;
constexpr std::uint16_t kBoolErr = 0x0205;
constexpr std::uint16_t kFormula = 0x0006;
constexpr std::uint16_t kString = 0x0207;
constexpr std::uint16_t kBiff8 = 0x0600;

std::uint16_t u16_at(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
    return u16_at(bytes, at) | std::uint32_t{u16_at(bytes, at + 2)} << 16;
}

struct Record {
    std::uint16_t type;
    std::string_view body;
};

// The record at `at`, or none at the stream's end or a record cut short.
std::optional<Record> record_at(std::string_view stream, std::size_t at) {
    if (at + 4 > stream.size()) return std::nullopt;
    const std::uint16_t length = u16_at(stream, at + 2);
    if (at + 4 + length > stream.size()) return std::nullopt;
    return Record{u16_at(stream, at), stream.substr(at + 4, length)};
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

void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// The text of a STRING record: a character count, in BIFF8 an options byte
// (bit 0: two bytes per character), then the characters. Unpaired surrogates
// become U+FFFD.
std::string string_record_text(std::string_view body, bool biff8) {
    if (body.size() < 2) return {};
    const std::size_t count = u16_at(body, 0);
    const bool wide = biff8 && body.size() > 2 && (body[2] & 1) != 0;
    const std::string_view chars = body.substr(biff8 ? 3 : 2);
    std::string out;
    if (!wide) {
        for (std::size_t i = 0; i < std::min(count, chars.size()); ++i) {
            append_utf8(out, static_cast<unsigned char>(chars[i]));
        }
        return out;
    }
    const std::size_t units = std::min(count, chars.size() / 2);
    for (std::size_t i = 0; i < units; ++i) {
        char32_t unit = u16_at(chars, 2 * i);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units) {
            const char32_t low = u16_at(chars, 2 * (i + 1));
            if (low >= 0xDC00 && low < 0xE000) {
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        append_utf8(out, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
    }
    return out;
}

std::uint64_t key_of(std::uint32_t row, std::uint32_t column) {
    return std::uint64_t{row} << 32 | column;
}

}  // namespace

BiffCells BiffCells::scan(std::string_view workbook) {
    BiffCells cells;
    auto first = record_at(workbook, 0);
    if (!first || first->type != kBof || first->body.size() < 2) return cells;
    const bool biff8 = u16_at(first->body, 0) == kBiff8;
    std::vector<std::size_t> sheet_offsets;
    std::size_t at = 0;
    while (const auto record = record_at(workbook, at)) {
        if (record->type == kFilePass) return cells;  // encrypted: the values are not readable
        if (record->type == kBoundSheet && record->body.size() >= 4) {
            sheet_offsets.push_back(u32_at(record->body, 0));
        }
        if (record->type == kEof) break;
        at += 4 + record->body.size();
    }
    cells.sheets_.resize(sheet_offsets.size());
    for (std::size_t sheet = 0; sheet < sheet_offsets.size(); ++sheet) {
        cells.scan_sheet(workbook, sheet, sheet_offsets[sheet], biff8);
    }
    return cells;
}

void BiffCells::scan_sheet(std::string_view workbook, std::size_t sheet, std::size_t offset,
                           bool biff8) {
    auto bof = record_at(workbook, offset);
    if (!bof || bof->type != kBof) return;
    // The formula whose string result the next STRING record holds.
    std::optional<std::pair<std::uint16_t, std::uint16_t>> pending_string;
    std::size_t at = offset + 4 + bof->body.size();
    while (const auto record = record_at(workbook, at)) {
        at += 4 + record->body.size();
        const std::string_view body = record->body;
        if (record->type == kEof) return;
        if (record->type == kBoolErr && body.size() >= 8) {
            if (auto value = bool_or_error(static_cast<unsigned char>(body[6]), body[7] != 0)) {
                add(sheet, u16_at(body, 0), u16_at(body, 2), *value);
            }
        } else if (record->type == kFormula && body.size() >= 14) {
            const std::uint16_t row = u16_at(body, 0), column = u16_at(body, 2);
            pending_string.reset();
            if (u16_at(body, 12) != 0xFFFF) {
                CellValue number;
                number.kind = CellValue::Kind::number;
                std::uint64_t bits = u32_at(body, 6) | std::uint64_t{u32_at(body, 10)} << 32;
                number.number = std::bit_cast<double>(bits);
                add(sheet, row, column, number);
            } else if (body[6] == 0) {
                pending_string.emplace(row, column);
            } else if (body[6] == 1 || body[6] == 2) {
                if (auto value = bool_or_error(static_cast<unsigned char>(body[8]), body[6] == 2)) {
                    add(sheet, row, column, *value);
                }
            }
        } else if (record->type == kString && pending_string) {
            CellValue text;
            text.kind = CellValue::Kind::text;
            add(sheet, pending_string->first, pending_string->second, text,
                string_record_text(body, biff8));
            pending_string.reset();
        }
    }
}

void BiffCells::add(std::size_t sheet, std::uint32_t row, std::uint32_t column, CellValue value,
                    std::string text) {
    const auto it =
        sheets_[sheet].insert_or_assign(key_of(row, column), Cell{value, std::move(text)}).first;
    if (it->second.value.kind == CellValue::Kind::text) it->second.value.text = it->second.text;
}

const CellValue* BiffCells::find(std::size_t sheet, std::uint32_t row, std::uint32_t column) const {
    if (sheet >= sheets_.size()) return nullptr;
    const auto found = sheets_[sheet].find(key_of(row, column));
    return found == sheets_[sheet].end() ? nullptr : &found->second.value;
}

}  // namespace app_lib::indexer::extractor
