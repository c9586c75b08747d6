// Legacy Excel workbooks (BIFF8 inside a compound file) written for tests:
// FreeXL only reads, so the few records a reader needs are written here, in
// either of two compound-file layouts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace app_lib::test {

struct XlsDate {
    double serial;  // written with a date-and-time number format
};

struct XlsError {
    std::uint8_t code;  // 0x07 #DIV/0!, 0x2A #N/A, ...
};

// A formula cell with its cached result (a string result follows in a STRING record).
struct XlsFormula {
    std::variant<double, std::string, bool, XlsError> result;
};

struct XlsCell {
    std::uint16_t row;
    std::uint16_t column;
    // int: an RK integer; double: a NUMBER record; string: a shared string;
    // bool and XlsError: a BOOLERR record.
    std::variant<std::int32_t, double, std::string, XlsDate, bool, XlsError, XlsFormula> value;
};

struct XlsSheet {
    std::string name;
    std::vector<XlsCell> cells;
};

enum class XlsContainer {
    // The Workbook stream padded past the mini stream's cutoff, in regular
    // sectors, with the root the only other directory entry.
    padded,
    // As spreadsheet libraries write a small workbook: its stream in the mini
    // stream, there after the two summary streams (FreeXL reads the mini
    // stream from its start, fails on the summary bytes and reports success
    // with no workbook, which later calls answer with error -2).
    mini_stream_after_summaries,
    // The workbook first in the mini stream, whose chain of regular sectors
    // has a spare sector beyond the mini stream's size (FreeXL: error -24).
    mini_stream_with_spare_sector,
};

void write_xls(const std::filesystem::path& path, const std::vector<XlsSheet>& sheets,
               XlsContainer container = XlsContainer::padded);

}  // namespace app_lib::test
