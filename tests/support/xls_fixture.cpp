// BIFF8 records (workbook globals, one substream per sheet) in a version 3
// compound file: a FAT sector, the Workbook stream, a directory sector.
#include "support/xls_fixture.h"

#include <algorithm>
#include <cstring>

#include "support/zip_fixture.h"

namespace app_lib::test {
namespace {

// A growing byte string with chained writers. Numbers go out low byte first, as both BIFF8 and
// compound files require, whatever the byte order of the host.
class Bytes {
  public:
    Bytes& u8(std::uint8_t v) {
        data_.push_back(static_cast<char>(v));
        return *this;
    }
    Bytes& u16(std::uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    Bytes& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    // Copies the bit pattern through memcpy, which avoids an aliasing violation, then writes the
    // low 32 bits before the high ones.
    Bytes& f64(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return u32(static_cast<std::uint32_t>(bits)).u32(static_cast<std::uint32_t>(bits >> 32));
    }
    Bytes& raw(const std::string& s) {
        data_ += s;
        return *this;
    }
    Bytes& zeros(std::size_t n) {
        data_.append(n, '\0');
        return *this;
    }
    // A record is its type, the body's length and the body. The length field has 16 bits, so a
    // body must stay under 65,536 bytes.
    Bytes& record(std::uint16_t type, const Bytes& body) {
        return u16(type).u16(static_cast<std::uint16_t>(body.size())).raw(body.str());
    }
    // Overwrites four existing bytes without changing the size, so offsets computed earlier stay
    // valid. The range pos to pos + 3 must already be written.
    void set_u32(std::size_t pos, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) data_[pos + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    std::size_t size() const { return data_.size(); }
    const std::string& str() const { return data_; }

  private:
    std::string data_;
};

// Indexes into the XF records, which count from zero in the order workbook_stream writes them.
// Reordering those records would swap the formats of dates and plain numbers.
constexpr std::uint16_t general_xf = 0, date_xf = 1;
constexpr std::uint32_t end_of_chain = 0xFFFFFFFE, free_sector = 0xFFFFFFFF,
                        fat_sector = 0xFFFFFFFD, no_stream = 0xFFFFFFFF;

// The 16-byte body that opens a substream: version 0x0600 means BIFF8, and kind is 0x0005 for the
// workbook globals or 0x0010 for a worksheet.
Bytes bof(std::uint16_t kind) {
    return Bytes().u16(0x0600).u16(kind).u16(0x0DBB).u16(0x07CC).u32(0).u8(6).u8(0).zeros(2);
}

// A 20-byte cell format in which only the number format varies; the trailing zeros leave
// alignment, borders and fill at their plain values.
Bytes xf(std::uint16_t format) {
    return Bytes().u16(0).u16(format).u16(0x0001).zeros(14);
}

// The six bytes that start each cell record written here; the caller appends the value.
Bytes cell_head(const XlsCell& cell, std::uint16_t xf_index) {
    return Bytes().u16(cell.row).u16(cell.column).u16(xf_index);
}

// The 8 bytes of a formula's cached result: a number, or a typed value
// marked by 0xFFFF in its last two bytes.
Bytes formula_result(const XlsFormula& formula) {
    // A number fills all 8 bytes. A true result becomes 01 00 01 00 00 00 FF FF. A string keeps
    // type 0 and value 0, since its text goes in the record that write_cell puts after the
    // formula.
    if (auto* number = std::get_if<double>(&formula.result)) return Bytes().f64(*number);
    std::uint8_t type = 0, value = 0;
    if (auto* flag = std::get_if<bool>(&formula.result)) {
        type = 1;
        value = *flag ? 1 : 0;
    } else if (auto* error = std::get_if<XlsError>(&formula.result)) {
        type = 2;
        value = error->code;
    }
    return Bytes().u8(type).u8(0).u8(value).zeros(3).u16(0xFFFF);
}

// Appends the records of one cell to out. Text cells also append to strings, which all sheets of
// the workbook share, so the index stored in a cell is valid across the whole file.
void write_cell(Bytes& out, const XlsCell& cell, std::vector<std::string>& strings) {
    if (auto* i = std::get_if<std::int32_t>(&cell.value)) {
        // An RK value keeps a 30-bit signed integer above two flag bits, and flag 2 means integer.
        // The number 5 becomes 5 * 4 + 2 = 22. Values must lie between -2^29 and 2^29 - 1 to
        // survive the shift.
        std::uint32_t rk = (static_cast<std::uint32_t>(*i) << 2) | 2;
        out.record(0x027E, cell_head(cell, general_xf).u32(rk));
    } else if (auto* d = std::get_if<double>(&cell.value)) {
        out.record(0x0203, cell_head(cell, general_xf).f64(*d));
    } else if (auto* date = std::get_if<XlsDate>(&cell.value)) {
        out.record(0x0203, cell_head(cell, date_xf).f64(date->serial));
    } else if (auto* s = std::get_if<std::string>(&cell.value)) {
        // Equal texts are not merged: each cell gets a new entry and refers to it by position, so
        // the third text cell stores index 2.
        strings.push_back(*s);
        out.record(0x00FD,
                   cell_head(cell, general_xf).u32(static_cast<std::uint32_t>(strings.size() - 1)));
    } else if (auto* flag = std::get_if<bool>(&cell.value)) {
        // The last byte tells the two uses of this record apart: 0 for a boolean, 1 for an error
        // code.
        out.record(0x0205, cell_head(cell, general_xf).u8(*flag ? 1 : 0).u8(0));
    } else if (auto* error = std::get_if<XlsError>(&cell.value)) {
        out.record(0x0205, cell_head(cell, general_xf).u8(error->code).u8(1));
    } else if (auto* formula = std::get_if<XlsFormula>(&cell.value)) {
        // The expression is the constant 0 (ptgInt); readers show the cached result.
        Bytes body = cell_head(cell, general_xf);
        // After the result come the option flags, a reserved field and the expression's length, 3:
        // one token byte, 0x1E, and its two-byte operand.
        body.raw(formula_result(*formula).str()).u16(0).u32(0).u16(3).u8(0x1E).u16(0);
        out.record(0x0006, body);
        // The text must come straight after its formula record, because readers tie the two
        // together by position. The zero byte marks characters of one byte each, so the length
        // equals the byte count.
        if (auto* text = std::get_if<std::string>(&formula->result)) {
            out.record(0x0207,
                       Bytes().u16(static_cast<std::uint16_t>(text->size())).u8(0).raw(*text));
        }
    }
}

// Builds one worksheet substream. The dimensions are one past the last used row and column, so a
// single cell at row 4, column 2 gives 5 and 3, and an empty sheet gives 0 and 0.
Bytes sheet_stream(const XlsSheet& sheet, std::vector<std::string>& strings) {
    std::uint32_t rows = 0;
    std::uint16_t columns = 0;
    for (const auto& cell : sheet.cells) {
        rows = std::max<std::uint32_t>(rows, cell.row + 1u);
        columns = std::max<std::uint16_t>(columns, static_cast<std::uint16_t>(cell.column + 1));
    }
    Bytes out;
    out.record(0x0809, bof(0x0010));
    out.record(0x0200, Bytes().u32(0).u32(rows).u16(0).u16(columns).u16(0));
    for (const auto& cell : sheet.cells) write_cell(out, cell, strings);
    out.record(0x000A, Bytes());
    return out;
}

// Sheets are built before the globals because writing cells fills the string table, which the
// globals contain, and because the sheet offsets need the finished sizes.
std::string workbook_stream(const std::vector<XlsSheet>& sheets, bool padded) {
    std::vector<std::string> strings;
    std::vector<Bytes> substreams;
    for (const auto& sheet : sheets) substreams.push_back(sheet_stream(sheet, strings));

    Bytes globals;
    globals.record(0x0809, bof(0x0005));
    globals.record(0x0042, Bytes().u16(1200));
    globals.record(0x0022, Bytes().u16(0));
    globals.record(0x00E0, xf(0));
    globals.record(0x00E0, xf(22));  // built-in format 22: date and time
    std::vector<std::size_t> position_fields;
    for (const auto& sheet : sheets) {
        // Skips the record's four-byte header to remember where its first field, the sheet's
        // stream offset, will lie. It is written as zero and filled in below.
        position_fields.push_back(globals.size() + 4);
        globals.record(0x0085, Bytes()
                                   .u32(0)
                                   .u8(0)
                                   .u8(0)
                                   .u8(static_cast<std::uint8_t>(sheet.name.size()))
                                   .u8(0)
                                   .raw(sheet.name));
    }
    // The total and the unique count are equal because repeated texts keep separate entries.
    Bytes sst = Bytes()
                    .u32(static_cast<std::uint32_t>(strings.size()))
                    .u32(static_cast<std::uint32_t>(strings.size()));
    for (const auto& s : strings) sst.u16(static_cast<std::uint16_t>(s.size())).u8(0).raw(s);
    globals.record(0x00FC, sst);
    globals.record(0x000A, Bytes());

    // Sheets follow the globals in order. With globals of 500 bytes and a first sheet of 100, the
    // offsets are 500 and 600.
    std::size_t offset = globals.size();
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        globals.set_u32(position_fields[i], static_cast<std::uint32_t>(offset));
        offset += substreams[i].size();
    }
    std::string stream = globals.str();
    for (const auto& substream : substreams) stream += substream.str();
    // Streams under 4096 bytes belong in the mini stream; a padded one stays above it.
    if (padded && stream.size() < 4096) stream.resize(4096, '\0');
    return stream;
}

// One 128-byte directory entry. The name takes 64 bytes in UTF-16 and its stored length counts the
// closing zero, so "Workbook" gives 18; names can have at most 31 characters. Unused entries pass
// an empty name and get length 0.
Bytes directory_entry(const std::string& name, std::uint8_t type, std::uint32_t child,
                      std::uint32_t start, std::uint32_t size,
                      std::uint32_t right_sibling = no_stream) {
    Bytes entry;
    for (char c : name) entry.u16(static_cast<std::uint8_t>(c));
    entry.zeros(64 - 2 * name.size());
    entry.u16(static_cast<std::uint16_t>(name.empty() ? 0 : 2 * (name.size() + 1))).u8(type).u8(1);
    entry.u32(no_stream).u32(right_sibling).u32(child).zeros(16 + 4 + 16);
    entry.u32(start).u32(size).u32(0);
    return entry;
}

struct SmallStream {
    std::string name;
    std::string bytes;
};

// A version 3 file whose streams all live in the mini stream, in the order
// given: sector 0 the FAT, sector 1 the mini FAT, then the mini stream's
// sectors (one spare when asked), then the directory.
std::string mini_stream_file(const std::vector<SmallStream>& streams, bool spare_sector) {
    std::string mini;
    Bytes mini_fat;
    std::vector<std::uint32_t> starts;
    for (const SmallStream& stream : streams) {
        // Each stream is padded to whole 64-byte mini sectors, so this division is exact. A first
        // stream of 180 bytes takes sectors 0 to 2, with mini FAT entries 1, 2 and end of chain;
        // the next starts at 3.
        const auto first = static_cast<std::uint32_t>(mini.size() / 64);
        const auto count = static_cast<std::uint32_t>((stream.bytes.size() + 63) / 64);
        starts.push_back(first);
        for (std::uint32_t s = 0; s < count; ++s)
            mini_fat.u32(s + 1 == count ? end_of_chain : first + s + 1);
        mini += stream.bytes;
        mini.resize((first + count) * std::size_t{64}, '\0');
    }
    while (mini_fat.size() < 512) mini_fat.u32(free_sector);
    // Taken before the padding to 512 bytes, so the root entry's size excludes both that padding
    // and the spare sector.
    const auto mini_size = static_cast<std::uint32_t>(mini.size());
    const auto container_sectors =
        static_cast<std::uint32_t>((mini.size() + 511) / 512 + (spare_sector ? 1 : 0));
    mini.resize(std::size_t{container_sectors} * 512, '\0');
    const std::uint32_t directory_sector = 2 + container_sectors;

    Bytes header;
    header.raw("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1").zeros(16);
    // The shifts 9 and 6 give sectors of 512 bytes and mini sectors of 64; 0xFFFE marks
    // little-endian order.
    header.u16(0x003E).u16(0x0003).u16(0xFFFE).u16(9).u16(6).zeros(6);
    header.u32(0).u32(1).u32(directory_sector).u32(0).u32(4096);
    // The mini FAT starts at sector 1 and is one sector long, room for 128 mini sectors or 8192
    // bytes of streams.
    header.u32(1).u32(1).u32(end_of_chain).u32(0);
    header.u32(0);
    for (int i = 1; i < 109; ++i) header.u32(free_sector);

    Bytes fat;
    fat.u32(fat_sector).u32(end_of_chain);
    // Container sector s is file sector 2 + s, so each entry names 2 + s + 1 until the last. A
    // spare sector is part of this chain.
    for (std::uint32_t s = 0; s < container_sectors; ++s)
        fat.u32(s + 1 == container_sectors ? end_of_chain : 2 + s + 1);
    fat.u32(directory_sector + 1).u32(end_of_chain);
    while (fat.size() < 512) fat.u32(free_sector);

    Bytes directory;
    // The root entry owns the mini stream: its start is the container's first sector, 2, and its
    // child is entry 1, the first stream.
    directory.raw(directory_entry("Root Entry", 5, 1, 2, mini_size).str());
    for (std::size_t i = 0; i < streams.size(); ++i) {
        // Streams hang together as a chain of right siblings: entry 1 points to 2, 2 to 3, and the
        // last to none.
        const auto right = i + 1 < streams.size() ? static_cast<std::uint32_t>(i + 2) : no_stream;
        directory.raw(directory_entry(streams[i].name, 2, no_stream, starts[i],
                                      static_cast<std::uint32_t>(streams[i].bytes.size()), right)
                          .str());
    }
    while (directory.size() < 1024) directory.raw(directory_entry("", 0, no_stream, 0, 0).str());
    return header.str() + fat.str() + mini_fat.str() + mini + directory.str();
}

}  // namespace

void write_xls(const std::filesystem::path& path, const std::vector<XlsSheet>& sheets,
               XlsContainer container) {
    if (container != XlsContainer::padded) {
        const SmallStream workbook{"Workbook", workbook_stream(sheets, false)};
        const SmallStream summary{"\x05SummaryInformation", std::string(180, '\xAB')};
        const SmallStream document{"\x05DocumentSummaryInformation", std::string(200, '\xCD')};
        if (container == XlsContainer::mini_stream_after_summaries) {
            write_file(path, mini_stream_file({summary, document, workbook}, false));
        } else {
            write_file(path, mini_stream_file({workbook, summary, document}, true));
        }
        return;
    }
    // Padding brings the stream to at least 4096 bytes, the header's cutoff, so readers look for
    // it in regular sectors. At exactly 4096 it fills sectors 1 to 8 and the directory is sector
    // 9.
    std::string stream = workbook_stream(sheets, true);
    std::uint32_t stream_sectors = static_cast<std::uint32_t>((stream.size() + 511) / 512);
    stream.resize(std::size_t{stream_sectors} * 512, '\0');
    std::uint32_t directory_sector = 1 + stream_sectors;

    Bytes header;
    header.raw("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1").zeros(16);
    header.u16(0x003E).u16(0x0003).u16(0xFFFE).u16(9).u16(6).zeros(6);
    header.u32(0).u32(1).u32(directory_sector).u32(0).u32(4096);
    header.u32(end_of_chain).u32(0).u32(end_of_chain).u32(0);
    header.u32(0);  // the FAT is sector 0
    for (int i = 1; i < 109; ++i) header.u32(free_sector);

    Bytes fat;
    fat.u32(fat_sector);
    // Entry s describes sector s and names the next one. The single FAT sector has 128 entries, so
    // the stream can take at most 126 sectors beside the FAT and the directory.
    for (std::uint32_t s = 1; s <= stream_sectors; ++s)
        fat.u32(s == stream_sectors ? end_of_chain : s + 1);
    fat.u32(end_of_chain);
    while (fat.size() < 512) fat.u32(free_sector);

    Bytes directory;
    // With no mini stream, the root has size 0 and no start sector.
    directory.raw(directory_entry("Root Entry", 5, 1, end_of_chain, 0).str());
    directory.raw(
        directory_entry("Workbook", 2, no_stream, 1, static_cast<std::uint32_t>(stream.size()))
            .str());
    while (directory.size() < 512) directory.raw(directory_entry("", 0, no_stream, 0, 0).str());

    write_file(path, header.str() + fat.str() + stream + directory.str());
}

}  // namespace app_lib::test
