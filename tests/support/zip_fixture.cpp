// Fixture writers on libzip.
#include "support/zip_fixture.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fmt/format.h>
#include <zip.h>

namespace app_lib::test {
namespace {

// State of a generated entry: the unit to repeat, the total length and the read position. The
// content is borrowed and must outlive zip_close, which does the reading.
struct RepeatSource {
    const std::string* content;
    std::uint64_t total;
    std::uint64_t offset = 0;
};

// Serves libzip's source commands by producing the repeated content piece by piece, so a huge
// entry never has to exist in memory as a whole.
zip_int64_t repeat_callback(void* state, void* data, zip_uint64_t length,
                            zip_source_cmd_t command) {
    auto* source = static_cast<RepeatSource*>(state);
    switch (command) {
        case ZIP_SOURCE_OPEN:
            // Starting again at zero lets libzip open and read the source more than once.
            source->offset = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            auto* out = static_cast<char*>(data);
            zip_uint64_t written = 0;
            const std::string& unit = *source->content;
            while (written < length && source->offset < source->total) {
                // Copies up to the nearest of three limits: the end of the unit, of the buffer or
                // of the entry. With a 5-byte unit at offset 12, reading resumes at byte 2 and
                // takes at most 3. An empty unit makes total 0, so the loop is skipped and the
                // modulo never divides by zero.
                std::size_t in_unit = source->offset % unit.size();
                std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(
                    {unit.size() - in_unit, length - written, source->total - source->offset}));
                std::memcpy(out + written, unit.data() + in_unit, take);
                written += take;
                source->offset += take;
            }
            // A count of 0 tells libzip that the data has ended.
            return static_cast<zip_int64_t>(written);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            // Only the size is declared valid; libzip must work out the rest, such as the
            // checksum, itself.
            stat->size = source->total;
            stat->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_FREE:
            // Releases the object allocated in write_zip; libzip sends this command when it drops
            // its last reference to the source.
            delete source;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_FREE, -1);
        default:
            return -1;
    }
}

// Turns a failed libzip call into an exception carrying the archive's own error text. The text is
// built only on failure.
void check(bool ok, zip_t* archive, const std::string& what) {
    if (!ok) throw std::runtime_error(what + ": " + zip_strerror(archive));
}

// The casts to unsigned char keep bytes of 0x80 and above from being sign-extended and spoiling
// the combined value.
std::uint16_t read_u16(const std::string& bytes, std::size_t pos) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[pos]) |
                                      (static_cast<unsigned char>(bytes[pos + 1]) << 8));
}

void write_u16(std::string& bytes, std::size_t pos, std::uint16_t value) {
    bytes[pos] = static_cast<char>(value & 0xFF);
    bytes[pos + 1] = static_cast<char>(value >> 8);
}

}  // namespace

// Replaces an existing file. Binary mode keeps line-end bytes unchanged on every platform.
void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Entries are only registered in the loop; the data is read, compressed and written in zip_close.
// The contents in entries must therefore stay unchanged until then.
void write_zip(const std::filesystem::path& path, const std::vector<ZipFixtureEntry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr)
        throw std::runtime_error(fmt::format("cannot create {}", path.string()));
    for (const auto& entry : entries) {
        // A repeat of 0 means the content once, straight from the caller's buffer; the final 0
        // tells libzip not to free it. Otherwise the total is the repeat count times the content's
        // length, so 3 repeats of 5 bytes give 15.
        zip_source_t* source =
            entry.repeat == 0
                ? zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0)
                : zip_source_function(
                      archive, repeat_callback,
                      new RepeatSource{&entry.content, entry.repeat * entry.content.size()});
        check(source != nullptr, archive, "source");
        // On success the archive takes over the source, so it is not freed here.
        zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        check(index >= 0, archive, "add " + entry.name);
        check(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                       entry.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 1) == 0,
              archive, "compression");
    }
    check(zip_close(archive) == 0, archive, "close");
}

// Changes the declared method or uncompressed size of one entry in both of its headers and leaves
// the compressed data alone, so the headers can be made to contradict the data.
void set_zip_header_field(const std::filesystem::path& path, const std::string& entry_name,
                          ZipHeaderField field, std::uint32_t value) {
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Offsets within the local and the central header.
    struct Header {
        std::string_view signature;
        std::size_t method, uncompressed_size, name_length, name;
    };
    const bool is_method = field == ZipHeaderField::compression_method;
    // The central header has an extra two-byte version field near its start, which moves the
    // method from offset 8 to 10 and the size from 22 to 24.
    for (Header header :
         {Header{"PK\x03\x04", 8, 22, 26, 30}, Header{"PK\x01\x02", 10, 24, 28, 46}}) {
        // The signature can also turn up by chance inside compressed data, so a hit counts only if
        // the name after it matches too.
        for (std::size_t pos = bytes.find(header.signature); pos != std::string::npos;
             pos = bytes.find(header.signature, pos + 1)) {
            std::uint16_t length = read_u16(bytes, pos + header.name_length);
            // Comparing lengths first stops "a.xml" from matching an entry called "a.xml.rels".
            if (length != entry_name.size() ||
                bytes.compare(pos + header.name, length, entry_name) != 0) {
                continue;
            }
            if (is_method) {
                write_u16(bytes, pos + header.method, static_cast<std::uint16_t>(value));
            } else {
                // The 32-bit size is written as two halves, low one first: 0x00012345 becomes
                // 0x2345, then 0x0001.
                write_u16(bytes, pos + header.uncompressed_size, static_cast<std::uint16_t>(value));
                write_u16(bytes, pos + header.uncompressed_size + 2,
                          static_cast<std::uint16_t>(value >> 16));
            }
        }
    }
    write_file(path, bytes);
}

// The body is inserted as it stands, so it must be well-formed XML using the w: prefix declared
// here.
std::string docx_document_xml(const std::string& body_xml) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
           "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
           "<w:body>" +
           body_xml + "</w:body></w:document>";
}

// Each string in sheet_data is the inside of one sheetData element, and cells refer to
// shared_strings by zero-based position. Both are inserted unescaped, so a text containing & or <
// must arrive already escaped.
void write_xlsx(const std::filesystem::path& path, const std::vector<std::string>& sheet_data,
                const std::vector<std::string>& shared_strings, const std::string& style_sheet) {
    std::string sheets, relationships;
    std::vector<ZipFixtureEntry> entries;
    // Counting from 1 gives the sheet name, its id, the relationship id and the part's file name
    // the same number, which ties the workbook to its worksheets.
    for (std::size_t i = 1; i <= sheet_data.size(); ++i) {
        sheets += fmt::format("<sheet name=\"Sheet{0}\" sheetId=\"{0}\" r:id=\"rId{0}\"/>", i);
        relationships += fmt::format(
            "<Relationship Id=\"rId{0}\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
            "2006/relationships/worksheet\" Target=\"worksheets/sheet{0}.xml\"/>",
            i);
        entries.push_back(
            {fmt::format("xl/worksheets/sheet{}.xml", i),
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"http://schemas."
             "openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
                 sheet_data[i - 1] + "</sheetData></worksheet>"});
    }
    // The id ends in a letter, so it cannot collide with the numbered ids of the sheets.
    relationships +=
        "<Relationship Id=\"rIdS\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
        "relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>";
    std::string strings;
    for (const auto& text : shared_strings)
        strings += "<si><t xml:space=\"preserve\">" + text + "</t></si>";
    entries.push_back(
        {"xl/workbook.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"http://schemas."
         "openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"http://schemas.openxmlformats.org/"
         "officeDocument/2006/relationships\"><sheets>" +
             sheets + "</sheets></workbook>"});
    entries.push_back({"xl/_rels/workbook.xml.rels",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://"
                       "schemas.openxmlformats.org/package/2006/relationships\">" +
                           relationships + "</Relationships>"});
    entries.push_back({"xl/sharedStrings.xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"http://schemas."
                       "openxmlformats.org/spreadsheetml/2006/main\">" +
                           strings + "</sst>"});
    // An empty style_sheet leaves the styles part out of the archive altogether.
    if (!style_sheet.empty()) {
        entries.push_back({"xl/styles.xml",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?><styleSheet xmlns=\"http://"
                           "schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
                               style_sheet + "</styleSheet>"});
    }
    write_zip(path, entries);
}

}  // namespace app_lib::test
