// The one zip reader behind every zip-packaged format (docx, pptx, xlsx,
// OpenDocument, epub). Inflation is capped per entry and per archive, so a
// small package that inflates to gigabytes fails instead of exhausting memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"

struct zip;
struct zip_file;

namespace app_lib::indexer::extractor {

struct ZipLimits {
    std::uint64_t max_entry_bytes = std::uint64_t{256} << 20;
    std::uint64_t max_archive_bytes = std::uint64_t{512} << 20;
};

class ZipArchive;

// One opened entry; read it once, while its archive stays where it is.
class ZipEntry {
  public:
    // The whole entry as UTF-8 text; fails on damaged data, invalid UTF-8 or a cap.
    Result<std::string> read_text();
    // As read_text, except that damaged data yields the valid UTF-8 text read
    // before the damage (else nothing); only the caps stay errors.
    Result<std::string> read_text_salvaging();
    // Appends up to `max_bytes` further bytes of the entry to `out` (no UTF-8
    // check); 0 once the entry is read. Damaged data and the caps are errors.
    Result<std::size_t> read_chunk(std::string& out, std::size_t max_bytes);

  private:
    friend class ZipArchive;
    struct FileCloser {
        void operator()(zip_file* file) const;
    };
    ZipEntry(ZipArchive& archive, zip_file* file, std::string name, std::uint64_t declared_size);

    enum class ReadFailure { none, damaged, over_limit };
    ReadFailure read_all(std::string& out, Error& error);
    // Inflates up to `max_bytes` onto the end of `out`.
    ReadFailure inflate(std::string& out, std::size_t max_bytes, Error& error);
    bool over_limit(std::uint64_t entry_bytes, std::uint64_t archive_bytes, Error& error) const;

    ZipArchive* archive_;
    std::unique_ptr<zip_file, FileCloser> file_;
    std::string name_;
    std::uint64_t declared_size_;
    std::uint64_t inflated_ = 0;
};

class ZipArchive {
  public:
    // Opens an archive held in memory; fails with libzip's reason.
    static Result<ZipArchive> open(std::string bytes, ZipLimits limits = {});

    std::uint64_t entry_count() const;
    std::string entry_name(std::uint64_t index) const;
    // The index of the entry with exactly this name.
    std::optional<std::uint64_t> find(std::string_view name) const;
    // Nothing when the entry cannot be opened (unsupported compression, encryption).
    std::optional<ZipEntry> open_entry(std::uint64_t index);
    // The named entry opened, or nothing when it is missing or does not open.
    std::optional<ZipEntry> open_entry(std::string_view name);

  private:
    friend class ZipEntry;
    struct ArchiveCloser {
        void operator()(zip* archive) const;
    };
    ZipArchive(std::unique_ptr<std::string> bytes, zip* archive, ZipLimits limits);

    std::unique_ptr<std::string> bytes_;  // libzip reads from this buffer
    std::unique_ptr<zip, ArchiveCloser> archive_;
    ZipLimits limits_;
    std::uint64_t inflated_bytes_ = 0;
};

// Reads the file (the I/O error passes unchanged) and opens it as a zip
// archive; a file that is not one fails with `context` over libzip's reason.
Result<ZipArchive> open_zip_file(const std::filesystem::path& path, std::string_view context,
                                 ZipLimits limits = {});

}  // namespace app_lib::indexer::extractor
