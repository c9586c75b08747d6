/*
 * Writes chunks as sealed records to an append-only file and reads single ones back by offset and
 * length. append hands out the refs that read and copy_live take, so a ref holds only for the
 * store it came from, which its id tells apart. open compares the expected id with the one in the
 * header, and a writable open starts an empty store when they differ. copy_live moves records
 * without opening them.
 */
#include "search/chunk_text_store.h"

#include <cstring>

#include "security/blob_crypto.h"
#include "security/index_key.h"

namespace app_lib::search {
namespace {

constexpr std::array<std::uint8_t, 5> kMagic = {'Q', 'S', 'T', '1', 0};
constexpr std::size_t kHeaderBytes = kMagic.size() + sizeof(TextStoreId);
// Kept apart from a length of 0, which is a location that is present but empty.
constexpr std::uint32_t kNoLocation = UINT32_MAX;

// Copies the value's bytes as they lie in memory, so the file follows the machine's byte order and
// T has to be trivially copyable.
template <typename T>
void put(std::vector<std::uint8_t>& out, const T& value) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

// Takes a value off the front of `in`; when too few bytes are left it changes neither argument.
template <typename T>
bool get(std::span<const std::uint8_t>& in, T& value) {
    if (in.size() < sizeof value) return false;
    std::memcpy(&value, in.data(), sizeof value);
    in = in.subspan(sizeof value);
    return true;
}

// One chunk's record: its length, then the sealed id, index, location and text.
Status put_record(std::vector<std::uint8_t>& out, const db::ChunkView& chunk,
                  const security::IndexKey& key, std::vector<std::uint8_t>& plain) {
    plain.clear();
    put(plain, chunk.id);
    put(plain, chunk.chunk_index);
    put(plain, chunk.source_location ? static_cast<std::uint32_t>(chunk.source_location->size())
                                     : kNoLocation);
    if (chunk.source_location)
        plain.insert(plain.end(), chunk.source_location->begin(), chunk.source_location->end());
    plain.insert(plain.end(), chunk.text.begin(), chunk.text.end());
    auto sealed = security::encrypt_bytes(key, plain);
    if (!sealed) return fail(sealed.error());
    put(out, static_cast<std::uint32_t>(sealed->size()));
    out.insert(out.end(), sealed->begin(), sealed->end());
    return {};
}

}  // namespace

ChunkTextStore::~ChunkTextStore() = default;

Result<std::shared_ptr<ChunkTextStore>> ChunkTextStore::create(
    const std::filesystem::path& path, const security::IndexKey& key,
    const std::function<Status(platform::DurableFile&)>& records) {
    auto random = security::random_index_key();
    if (!random) return fail(random.error());
    TextStoreId id;
    // The id is the first 16 bytes of a fresh random key, which serves for nothing else.
    std::copy_n(random->begin(), id.size(), id.begin());
    auto file = platform::DurableFile::create(path);
    if (!file) return fail(file.error());
    if (auto written = file->write(kMagic); !written) return fail(written.error());
    if (auto written = file->write(id); !written) return fail(written.error());
    if (records)
        if (auto written = records(*file); !written) return fail(written.error());
    if (auto committed = file->commit(); !committed) return fail(committed.error());
    auto opened = platform::AppendFile::open(path);
    if (!opened) return fail(opened.error());
    return std::shared_ptr<ChunkTextStore>(new ChunkTextStore(path, key, std::move(*opened), id));
}

Result<std::shared_ptr<ChunkTextStore>> ChunkTextStore::open(
    const std::filesystem::path& path, const security::IndexKey& key,
    const std::optional<TextStoreId>& expected, bool writable) {
    if (expected) {
        // A file shorter than the 21 bytes of the header (5 of magic, 16 of id) cannot match.
        if (auto file = platform::AppendFile::open(path); file && file->size() >= kHeaderBytes) {
            std::array<std::uint8_t, kHeaderBytes> header{};
            TextStoreId id{};
            if (file->read_at(0, header) &&
                std::equal(kMagic.begin(), kMagic.end(), header.begin())) {
                std::copy_n(header.begin() + kMagic.size(), id.size(), id.begin());
                if (id == *expected)
                    return std::shared_ptr<ChunkTextStore>(
                        new ChunkTextStore(path, key, std::move(*file), id));
            }
        }
    }
    // Success with a null pointer, not an error: callers that may not write have to test for it.
    if (!writable) return std::shared_ptr<ChunkTextStore>();
    return create(path, key);
}

Result<std::vector<TextRef>> ChunkTextStore::append(std::span<const db::ChunkView> chunks) {
    std::vector<std::uint8_t> records, plain;
    std::vector<TextRef> refs;
    refs.reserve(chunks.size());
    for (const db::ChunkView& chunk : chunks) {
        const std::size_t at = records.size();
        if (auto put = put_record(records, chunk, key_, plain); !put) return fail(put.error());
        // The ref points past the length field, at the sealed bytes. In a file of 21 bytes, a
        // first record sealed to 100 bytes gets offset 25, and the next, starting 104 bytes on,
        // gets 129.
        refs.push_back({file_.size() + at + sizeof(std::uint32_t),
                        static_cast<std::uint32_t>(records.size() - at - sizeof(std::uint32_t))});
    }
    // The offsets were worked out from the size before this write, so another append in between
    // would make them wrong.
    if (auto appended = file_.append(records); !appended) return fail(appended.error());
    return refs;
}

bool ChunkTextStore::read(TextRef ref, std::int64_t chunk_id, std::vector<std::uint8_t>& buffer,
                          db::ChunkView& out) const {
    if (ref.length < security::kBlobOverhead) return false;
    buffer.resize(ref.length);
    if (!file_.read_at(ref.offset, buffer)) return false;
    // Opened within `buffer` itself, so the views put into `out` hold only until the buffer is
    // used again.
    auto plain = security::open_blob_in_place(key_, buffer);
    if (!plain) return false;
    std::span<const std::uint8_t> in = *plain;
    std::int64_t id = 0, chunk_index = 0;
    std::uint32_t location = 0;
    // The sealed id shows up a ref that leads to another chunk's record, even when that record
    // opens well.
    if (!get(in, id) || id != chunk_id || !get(in, chunk_index) || !get(in, location)) return false;
    const auto text_of = [](std::span<const std::uint8_t> bytes) {
        return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    // The record holds no file id, so out.file_id is left to the caller.
    out.id = id;
    out.chunk_index = chunk_index;
    out.source_location.reset();
    if (location != kNoLocation) {
        if (in.size() < location) return false;
        out.source_location = text_of(in.first(location));
        in = in.subspan(location);
    }
    out.text = text_of(in);
    return true;
}

Result<std::pair<std::shared_ptr<ChunkTextStore>, std::vector<TextRef>>> ChunkTextStore::copy_live(
    std::span<const TextRef> live) const {
    std::vector<TextRef> moved;
    moved.reserve(live.size());
    auto copied = create(path_, key_, [&](platform::DurableFile& file) -> Status {
        std::vector<std::uint8_t> record;
        // create has written the header before it calls this, so the first record begins at byte
        // 21.
        std::uint64_t at = kHeaderBytes;
        for (const TextRef& ref : live) {
            // An empty ref keeps its place, so moved[i] still answers to live[i].
            if (ref.length == 0) {
                moved.push_back({});
                continue;
            }
            record.resize(sizeof(std::uint32_t) + ref.length);
            // The sealed bytes are copied as they are, which works because the new store takes the
            // same key; only the offsets change.
            std::memcpy(record.data(), &ref.length, sizeof ref.length);
            if (auto read =
                    file_.read_at(ref.offset, std::span(record).subspan(sizeof(std::uint32_t)));
                !read)
                return read;
            if (auto written = file.write(record); !written) return written;
            moved.push_back({at + sizeof(std::uint32_t), ref.length});
            at += record.size();
        }
        return {};
    });
    if (!copied) return fail(copied.error());
    return std::pair(std::move(*copied), std::move(moved));
}

}  // namespace app_lib::search
