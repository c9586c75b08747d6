// Fixture files written for extractor tests and benchmarks: plain files, zip
// archives, docx and xlsx packages, and damage applied to written archives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::test {

// Writes `bytes` as the whole content of `path`.
void write_file(const std::filesystem::path& path, std::string_view bytes);

struct ZipFixtureEntry {
    std::string name;
    std::string content;
    // When non-zero, the entry is `repeat` copies of `content` streamed into
    // the archive (a zip bomb without holding it in memory).
    std::uint64_t repeat = 0;
    bool store = false;  // stored instead of deflated
};

// Writes the entries, in order, as a new archive at `path`.
void write_zip(const std::filesystem::path& path, const std::vector<ZipFixtureEntry>& entries);

enum class ZipHeaderField { compression_method, uncompressed_size };

// Rewrites one field of both headers of `entry_name`, as a damaged or forged
// archive has it (a method readers do not support, a size that lies).
void set_zip_header_field(const std::filesystem::path& path, const std::string& entry_name,
                          ZipHeaderField field, std::uint32_t value);

// A docx package whose word/document.xml holds `body_xml` inside <w:body>.
std::string docx_document_xml(const std::string& body_xml);

// An xlsx package: one worksheet part per entry of `sheet_data` (the inner
// XML of <sheetData>), named Sheet1, Sheet2, ..., the shared strings, and
// xl/styles.xml holding `style_sheet` (the inner XML of <styleSheet>) when
// it is not empty.
void write_xlsx(const std::filesystem::path& path, const std::vector<std::string>& sheet_data,
                const std::vector<std::string>& shared_strings = {},
                const std::string& style_sheet = {});

}  // namespace app_lib::test
