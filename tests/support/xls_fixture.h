// Legacy Excel workbooks (BIFF8 inside a compound file) written for tests:
// FreeXL only reads, so the few records a reader needs are written here.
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

struct XlsCell {
    std::uint16_t row;
    std::uint16_t column;
    // int: an RK integer; double: a NUMBER record; string: a shared string.
    std::variant<std::int32_t, double, std::string, XlsDate> value;
};

struct XlsSheet {
    std::string name;
    std::vector<XlsCell> cells;
};

void write_xls(const std::filesystem::path& path, const std::vector<XlsSheet>& sheets);

}  // namespace app_lib::test
