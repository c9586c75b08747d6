// Every count and sector number read from the file is checked against the
// file's size before it is followed, and a chain that comes back to a sector
// it passed is an error, so that a damaged or hostile file ends in an error,
// never in a loop or a read past its end.
#include "indexer/extractor/compound_file.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace app_lib::indexer::extractor {
namespace {

// Reads a compound file held in memory and copies out a stream found by name. open() has to
// succeed first: it checks the header, loads the FAT and then follows the directory's chain to
// fill the entry list that lookups search. A stream is read either from regular sectors through
// the FAT or from 64-byte pieces of the mini stream through the mini FAT, and one chain walker
// serves both. The mini stream and its table are loaded when the first small stream is read, then
// kept. The free functions at the end build a CompoundFile for one call.
constexpr std::string_view kSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
// Larger values, such as the mark of a free sector, are not treated as an end: they fail the
// table-size test in read_chain.
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::size_t kHeaderFatEntries = 109;
constexpr std::size_t kEntryBytes = 128;
constexpr std::size_t kMiniSectorBytes = 64;
// A stream of 4095 bytes is read from the mini stream, one of 4096 from regular sectors.
constexpr std::uint32_t kMiniStreamCutoff = 4096;
constexpr std::uint8_t kStreamEntry = 2;
constexpr std::uint8_t kRootEntry = 5;

// Little-endian: bytes 01 02 00 00 give 0x201, or 513. The index is unchecked, so the caller must
// have four bytes from `at`. The cast to unsigned char keeps bytes of 0x80 and above from being
// sign-extended.
std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::uint16_t u16_at(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

Error damaged(std::string_view what) {
    return Error(fmt::format("damaged compound file ({})", what));
}

// `start` is a FAT sector number or a mini FAT one, depending on `size`; in the root entry it is
// where the mini stream itself begins.
struct DirectoryEntry {
    std::string name;  // ASCII letters lower-cased, other characters as '?'
    std::uint8_t type;
    std::uint32_t start;
    std::uint64_t size;
};

// Holds a view of the file, not a copy, so the bytes must outlive the object.
class CompoundFile {
  public:
    explicit CompoundFile(std::string_view file) : file_(file) {}

    Status open() {
        // The fixed header fields read below, up to the last FAT number in it, all lie within
        // these 512 bytes.
        if (file_.size() < 512 || !file_.starts_with(kSignature)) {
            return fail("not an Office 97-2003 file (no compound file signature)");
        }
        const std::uint16_t shift = u16_at(file_, 0x1E);
        // The size is stored as a power of two: 9 gives 512 bytes and 12 gives 4096.
        if (shift != 9 && shift != 12) return fail(damaged("sector size"));
        sector_bytes_ = std::size_t{1} << shift;
        version_ = u16_at(file_, 0x1A);
        // The header takes up the first sector's space and is not counted, while a partial last
        // sector is. With 512-byte sectors, a file of 1300 bytes has 788 after the header and so
        // counts 2.
        sector_count_ = file_.size() <= sector_bytes_
                            ? 0
                            : (file_.size() - sector_bytes_ + sector_bytes_ - 1) / sector_bytes_;
        // The FAT comes before the directory because the directory's chain is followed through it.
        if (auto status = read_fat(); !status) return status;
        auto directory = read_chain(fat_, u32_at(file_, 0x30), file_.size());
        if (!directory) return fail(directory.error());
        for (std::size_t at = 0; at + kEntryBytes <= directory->size(); at += kEntryBytes) {
            entries_.push_back(entry_at(std::string_view(*directory).substr(at, kEntryBytes)));
        }
        // read_mini takes the first entry as the root without testing it again.
        if (entries_.empty() || entries_.front().type != kRootEntry) {
            return fail(damaged("no root entry"));
        }
        return {};
    }

    bool has_stream(std::string_view name) const {
        return std::ranges::any_of(entries_, [&](const DirectoryEntry& entry) {
            return entry.type == kStreamEntry && entry.name == lowered(name);
        });
    }

    // The order of `names` decides before the order of the directory: an entry for the second name
    // is returned only when no stream has the first. The entries are scanned as a flat list, so
    // the storage a stream belongs to plays no part.
    Result<std::string> stream(std::initializer_list<std::string_view> names) {
        for (std::string_view wanted : names) {
            for (const DirectoryEntry& entry : entries_) {
                if (entry.type == kStreamEntry && entry.name == lowered(wanted)) return read(entry);
            }
        }
        return fail("no workbook stream in the file");
    }

  private:
    static std::string lowered(std::string_view name) {
        std::string out(name);
        std::ranges::transform(out, out.begin(), [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        });
        return out;
    }

    DirectoryEntry entry_at(std::string_view bytes) const {
        DirectoryEntry entry{
            {}, static_cast<std::uint8_t>(bytes[66]), u32_at(bytes, 116), u32_at(bytes, 120)};
        // Sizes above 4 GiB exist only in version 4 files; version 3 leaves
        // the high half undefined.
        if (version_ == 4) entry.size |= std::uint64_t{u32_at(bytes, 124)} << 32;
        // The name field is 64 bytes long, so a larger recorded length is cut to that and cannot
        // run into the fields behind it.
        const std::size_t name_bytes = std::min<std::size_t>(u16_at(bytes, 64), 64);
        for (std::size_t at = 0; at + 1 < name_bytes; at += 2) {
            const std::uint16_t unit = u16_at(bytes, at);
            if (unit == 0) break;
            const char c = unit < 0x80 ? static_cast<char>(unit) : '?';
            entry.name += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        }
        return entry;
    }

    // Sector 0 starts one sector into the file, after the header. A start past the end is clamped,
    // since substr would throw there, and gives an empty view; the file's last sector may come
    // back short.
    std::string_view sector(std::uint32_t index) const {
        const std::size_t at = (std::size_t{index} + 1) * sector_bytes_;
        return file_.substr(std::min(at, file_.size()), sector_bytes_);
    }

    // The FAT's sectors are listed in the header and then in a chain of DIFAT
    // sectors, each ending with the number of the next one.
    Status read_fat() {
        const std::uint32_t fat_sectors = u32_at(file_, 0x2C);
        if (fat_sectors > sector_count_) return fail(damaged("FAT size"));
        std::vector<std::uint32_t> listed;
        // With 120 FAT sectors, 109 numbers come from the header and the other 11 from the first
        // DIFAT sector.
        for (std::size_t i = 0; i < std::min<std::size_t>(fat_sectors, kHeaderFatEntries); ++i) {
            listed.push_back(u32_at(file_, 0x4C + 4 * i));
        }
        std::uint32_t difat = u32_at(file_, 0x44);
        const std::size_t per_difat = sector_bytes_ / 4 - 1;
        for (std::size_t steps = 0; listed.size() < fat_sectors; ++steps) {
            if (difat >= sector_count_ || steps > sector_count_) return fail(damaged("DIFAT"));
            const std::string_view bytes = sector(difat);
            for (std::size_t i = 0; i < per_difat && listed.size() < fat_sectors; ++i) {
                listed.push_back(u32_at(bytes, 4 * i));
            }
            difat = u32_at(bytes, 4 * per_difat);
        }
        // The listed order matters: entry n of fat_ holds the sector that follows sector n. With
        // 512-byte sectors, the second listed one supplies entries 128 to 255.
        for (std::uint32_t index : listed) {
            if (index >= sector_count_) return fail(damaged("FAT sector"));
            const std::string_view bytes = sector(index);
            for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
                fat_.push_back(u32_at(bytes, at));
            }
        }
        return {};
    }

    // The bytes of the chain from `start` through `table`, at most `limit`
    // of them; sectors of `unit` bytes taken from `area`.
    Result<std::string> read_chain(const std::vector<std::uint32_t>& table, std::uint32_t start,
                                   std::uint64_t limit, std::string_view area = {},
                                   std::size_t unit = 0) const {
        // A zero `unit` selects the file's own sectors and leaves `area` unused.
        const bool regular = unit == 0;
        if (regular) unit = sector_bytes_;
        std::string out;
        std::vector<bool> visited(table.size());
        for (std::uint32_t current = start; current != kEndOfChain && out.size() < limit;
             current = table[current]) {
            // Marking each sector as visited limits the walk to the table's length, even when the
            // entries form a ring.
            if (current >= table.size() || visited[current]) return fail(damaged("chain"));
            visited[current] = true;
            const std::string_view bytes =
                regular ? sector(current)
                        : area.substr(std::min(std::size_t{current} * unit, area.size()), unit);
            if (bytes.empty()) return fail(damaged("sector past the end"));
            // The last sector is trimmed to the limit: 5000 bytes in 512-byte sectors take nine
            // whole ones and 392 bytes of the tenth.
            out.append(bytes.substr(0, std::min<std::uint64_t>(bytes.size(), limit - out.size())));
        }
        return out;
    }

    Result<std::string> read(const DirectoryEntry& entry) {
        Result<std::string> bytes = entry.size < kMiniStreamCutoff
                                        ? read_mini(entry)
                                        : read_chain(fat_, entry.start, entry.size);
        if (!bytes) return bytes;
        // read_chain also succeeds when its chain ends before the limit, so a stream cut short is
        // noticed here.
        if (bytes->size() < entry.size) return fail(damaged("stream shorter than its entry"));
        return bytes;
    }

    Result<std::string> read_mini(const DirectoryEntry& entry) {
        if (!mini_stream_) {
            const DirectoryEntry& root = entries_.front();
            // The mini stream is itself kept in regular sectors, with the root entry giving its
            // start and size.
            auto mini = read_chain(fat_, root.start, root.size);
            if (!mini) return mini;
            auto table = read_chain(fat_, u32_at(file_, 0x3C),
                                    std::uint64_t{u32_at(file_, 0x40)} * sector_bytes_);
            if (!table) return fail(table.error());
            for (std::size_t at = 0; at + 4 <= table->size(); at += 4) {
                mini_fat_.push_back(u32_at(*table, at));
            }
            // Set last, once both chains are read: a failed load leaves it empty and mini_fat_
            // unfilled, so the next call begins afresh.
            mini_stream_ = std::move(*mini);
        }
        // Mini sectors have no header in front of them, so number 3 starts at byte 192 of the mini
        // stream.
        return read_chain(mini_fat_, entry.start, entry.size, *mini_stream_, kMiniSectorBytes);
    }

    std::string_view file_;
    std::size_t sector_bytes_ = 512;
    std::uint16_t version_ = 3;
    std::size_t sector_count_ = 0;
    std::vector<std::uint32_t> fat_;
    std::vector<DirectoryEntry> entries_;
    // Having a value also means that mini_fat_ is loaded.
    std::optional<std::string> mini_stream_;
    std::vector<std::uint32_t> mini_fat_;
};

}  // namespace

Result<std::string> read_compound_stream(std::string_view file,
                                         std::initializer_list<std::string_view> names) {
    CompoundFile compound(file);
    if (auto opened = compound.open(); !opened) return fail(opened.error());
    return compound.stream(names);
}

// Looks at the signature alone, so a file that passes can still fail in open().
bool is_compound_file(std::string_view file) {
    return file.starts_with(kSignature);
}

bool is_encrypted_package(std::string_view file) {
    CompoundFile compound(file);
    // A file that does not open, damaged ones included, gives false rather than an error.
    return compound.open() && compound.has_stream("EncryptedPackage");
}

}  // namespace app_lib::indexer::extractor
