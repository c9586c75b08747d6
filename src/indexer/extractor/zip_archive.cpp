// libzip behind the capped zip reader.
#include "indexer/extractor/zip_archive.h"

#include <algorithm>

#include <zip.h>

#include "indexer/extractor/compound_file.h"
#include "indexer/extractor/refusal.h"
#include "lib/utf8.h"
#include "platform/file_io.h"

namespace app_lib::indexer::extractor {
namespace {

constexpr std::uint64_t mebibyte = 1 << 20;

std::string describe_size(std::uint64_t bytes) {
    if (bytes % mebibyte == 0) return fmt::format("{} MiB", bytes / mebibyte);
    return fmt::format("{} bytes", bytes);
}

Error libzip_error(zip_error_t* error) {
    Error result(zip_error_strerror(error));
    zip_error_fini(error);
    return result;
}

}  // namespace

void ZipEntry::FileCloser::operator()(zip_file* file) const {
    zip_fclose(file);
}
void ZipArchive::ArchiveCloser::operator()(zip* archive) const {
    zip_discard(archive);
}

ZipEntry::ZipEntry(ZipArchive& archive, zip_file* file, std::string name,
                   std::uint64_t declared_size)
    : archive_(&archive), file_(file), name_(std::move(name)), declared_size_(declared_size) {}

bool ZipEntry::over_limit(std::uint64_t entry_bytes, std::uint64_t archive_bytes,
                          Error& error) const {
    const ZipLimits& limits = archive_->limits_;
    if (entry_bytes > limits.max_entry_bytes) {
        error = Error(fmt::format("zip entry {} inflates beyond {}", name_,
                                  describe_size(limits.max_entry_bytes)));
        return true;
    }
    if (archive_bytes > limits.max_archive_bytes) {
        error = Error(fmt::format("zip archive inflates beyond {} in total",
                                  describe_size(limits.max_archive_bytes)));
        return true;
    }
    return false;
}

ZipEntry::ReadFailure ZipEntry::inflate(std::string& out, std::size_t max_bytes, Error& error) {
    // Checked on the declared size first (no inflating at all for an honest
    // bomb), then on the bytes actually inflated (for a forged header).
    if (inflated_ == 0 &&
        over_limit(declared_size_, archive_->inflated_bytes_ + declared_size_, error)) {
        return ReadFailure::over_limit;
    }
    const std::size_t start = out.size();
    out.resize(start + max_bytes);
    const zip_int64_t got = zip_fread(file_.get(), out.data() + start, max_bytes);
    if (got < 0) {
        out.resize(start);
        error = damaged(Error(fmt::format("cannot read zip entry {}: {}", name_,
                                          zip_error_strerror(zip_file_get_error(file_.get())))));
        return ReadFailure::damaged;
    }
    out.resize(start + static_cast<std::size_t>(got));
    inflated_ += static_cast<std::uint64_t>(got);
    archive_->inflated_bytes_ += static_cast<std::uint64_t>(got);
    if (over_limit(inflated_, archive_->inflated_bytes_, error)) return ReadFailure::over_limit;
    return ReadFailure::none;
}

ZipEntry::ReadFailure ZipEntry::read_all(std::string& out, Error& error) {
    // The declared size is only a hint: a forged one must not buy a large
    // buffer, so the first is small and growth follows the bytes inflated.
    constexpr std::uint64_t max_first_buffer = mebibyte;
    constexpr std::size_t min_chunk = 64 * 1024;
    // One spare byte lets an honest entry end with a read of zero bytes
    // instead of a regrowth.
    out.reserve(static_cast<std::size_t>(std::min(declared_size_, max_first_buffer) + 1));
    while (true) {
        const std::size_t before = out.size();
        const std::size_t room = out.capacity() - before;
        const ReadFailure failure =
            inflate(out, room > 0 ? room : std::max(before, min_chunk), error);
        if (failure != ReadFailure::none) return failure;
        if (out.size() == before) return ReadFailure::none;
    }
}

Result<std::size_t> ZipEntry::read_chunk(std::string& out, std::size_t max_bytes) {
    const std::size_t before = out.size();
    Error error;
    if (inflate(out, max_bytes, error) != ReadFailure::none) return fail(std::move(error));
    return out.size() - before;
}

Result<std::string> ZipEntry::read_text() {
    std::string text;
    Error error;
    if (read_all(text, error) != ReadFailure::none) return fail(std::move(error));
    if (!utf8::is_valid(text)) {
        return fail(damaged(Error(fmt::format("zip entry {} is not valid UTF-8", name_))));
    }
    return text;
}

Result<std::string> ZipEntry::read_text_salvaging() {
    std::string text;
    Error error;
    if (read_all(text, error) == ReadFailure::over_limit) return fail(std::move(error));
    if (!utf8::is_valid(text)) text.clear();
    return text;
}

ZipArchive::ZipArchive(std::unique_ptr<std::string> bytes, zip* archive, ZipLimits limits)
    : bytes_(std::move(bytes)), archive_(archive), limits_(limits) {}

Result<ZipArchive> ZipArchive::open(std::string bytes, ZipLimits limits) {
    // A package saved with a password is encrypted inside a compound file.
    if (is_compound_file(bytes)) {
        if (is_encrypted_package(bytes)) return fail(refusal(password_protected));
        return fail("the file is in the Office 97-2003 format, not a zip package");
    }
    zip_error_t error;
    // libzip reads zero bytes as an empty archive; an empty file is no package.
    if (bytes.empty()) {
        zip_error_init_with_code(&error, ZIP_ER_NOZIP);
        return fail(damaged(libzip_error(&error)));
    }
    auto owned = std::make_unique<std::string>(std::move(bytes));
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(owned->data(), owned->size(), 0, &error);
    if (source == nullptr) return fail(libzip_error(&error));
    zip* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        zip_source_free(source);
        return fail(damaged(libzip_error(&error)));
    }
    zip_error_fini(&error);
    return ZipArchive(std::move(owned), archive, limits);
}

std::uint64_t ZipArchive::entry_count() const {
    return static_cast<std::uint64_t>(zip_get_num_entries(archive_.get(), 0));
}

std::string ZipArchive::entry_name(std::uint64_t index) const {
    const char* name = zip_get_name(archive_.get(), index, ZIP_FL_ENC_GUESS);
    return name == nullptr ? std::string() : std::string(name);
}

std::optional<std::uint64_t> ZipArchive::find(std::string_view name) const {
    zip_int64_t index = zip_name_locate(archive_.get(), std::string(name).c_str(), 0);
    if (index < 0) return std::nullopt;
    return static_cast<std::uint64_t>(index);
}

std::optional<ZipEntry> ZipArchive::open_entry(std::uint64_t index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_.get(), index, 0, &stat) != 0) return std::nullopt;
    zip_file* file = zip_fopen_index(archive_.get(), index, 0);
    if (file == nullptr) return std::nullopt;
    std::uint64_t declared = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
    return ZipEntry(*this, file, entry_name(index), declared);
}

std::optional<ZipEntry> ZipArchive::open_entry(std::string_view name) {
    auto index = find(name);
    if (!index) return std::nullopt;
    return open_entry(*index);
}

Result<ZipArchive> open_zip_file(const std::filesystem::path& path, std::string_view context,
                                 ZipLimits limits) {
    auto bytes = platform::read_whole_file(path);
    if (!bytes) return fail(bytes.error());
    auto archive = ZipArchive::open(std::move(*bytes), limits);
    if (!archive) return fail(in_context(archive.error(), context));
    return archive;
}

}  // namespace app_lib::indexer::extractor
