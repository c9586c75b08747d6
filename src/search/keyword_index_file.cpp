/*
 * Saves a Bm25Index as a sealed header followed by one sealed blob per array, and loads it back.
 * Both directions go through for_each_part, so writer and reader meet the arrays in the same
 * order. The header carries the array sizes, which lets load_from compare the whole layout with
 * the file's length before it sizes an array. Loading runs from cheap checks to costly ones:
 * magic, header length, decryption, format, sizes, array contents and last the relations between
 * arrays. A failure on the way returns an error instead of a partly filled index.
 */
#include "search/keyword_index_file.h"

#include <array>
#include <cstring>
#include <vector>

#include "platform/file_io.h"
#include "security/blob_crypto.h"

namespace app_lib::search {

// Every array of an index, in the file's order.
struct KeywordIndexFileAccess {
    // Index is a template parameter so that one list serves the const index being saved and the
    // mutable one being loaded. The order of visits is the file's layout: a change here needs a
    // new kFormat, and kParts must equal the number of visits, because load_from steps through its
    // sizes once per visit.
    template <typename Index, typename Visit>
    static void for_each_part(Index& index, Visit&& visit) {
        visit(index.chunk_ids_);
        visit(index.file_ids_);
        visit(index.lengths_);
        visit(index.text_offsets_);
        visit(index.text_lengths_);
        // Both widths of an offset array are visited although a valid index fills just one. The
        // empty one is stored with size 0, which is how the loaded index knows the width in use.
        visit(index.fwd_offsets_.narrow_);
        visit(index.fwd_offsets_.wide_);
        visit(index.fwd_bytes_);
        visit(index.pair_slices_);
        visit(index.term_bytes_);
        visit(index.term_offsets_.narrow_);
        visit(index.term_offsets_.wide_);
        visit(index.term_heads_);
        visit(index.by_reversed_text_);
        visit(index.doc_freqs_);
        visit(index.post_offsets_.narrow_);
        visit(index.post_offsets_.wide_);
        visit(index.post_bytes_);
    }
    static double& average(Bm25Index& index) { return index.avg_doc_len_; }
    static std::uint64_t& generation(Bm25Index& index) { return index.generation_; }
    static TextStoreId& text_store(Bm25Index& index) { return index.text_store_; }
    static std::size_t& pair_words(Bm25Index& index) { return index.pair_slice_words_; }
    static double average(const Bm25Index& index) { return index.avg_doc_len_; }
    static std::size_t pair_words(const Bm25Index& index) { return index.pair_slice_words_; }

    // The arrays' sizes agree with one another, as the index's readers assume.
    static bool consistent(const Bm25Index& index) {
        // Documents are counted by chunk_ids_ and terms by doc_freqs_; the other arrays are
        // measured against these two. For 130 documents (130 + 63) / 64 gives 3 words per slice,
        // so pair_slices_ must hold 2048 * 3 = 6144 words.
        const std::size_t docs = index.chunk_ids_.size(), terms = index.doc_freqs_.size();
        return index.file_ids_.size() == docs && index.lengths_.size() == docs &&
               index.text_offsets_.size() == docs && index.text_lengths_.size() == docs &&
               offsets_of(index.fwd_offsets_, docs, index.fwd_bytes_.size()) &&
               index.pair_slice_words_ == (docs + 63) / 64 &&
               index.pair_slices_.size() == 2048 * index.pair_slice_words_ &&
               offsets_of(index.term_offsets_, terms, index.term_bytes_.size()) &&
               index.term_heads_.size() == terms && index.by_reversed_text_.size() == terms &&
               offsets_of(index.post_offsets_, terms, index.post_bytes_.size());
    }

  private:
    // Offsets of `items` items that fill `bytes` bytes: one width, from 0 up to the end.
    static bool offsets_of(const OffsetArray& offsets, std::size_t items, std::size_t bytes) {
        // Equality means both widths are filled or both are empty. Neither is valid, since even
        // zero items need the one leading offset 0.
        if (!offsets.narrow_.empty() == !offsets.wide_.empty()) return false;
        return offsets.narrow_.empty() ? ascending(offsets.wide_, items, bytes)
                                       : ascending(offsets.narrow_, items, bytes);
    }
    template <typename Array>
    static bool ascending(const Array& offsets, std::size_t items, std::size_t bytes) {
        // The size test must come first, as front() and back() need an element. Three items over
        // 10 bytes pass as 0, 4, 4, 10, the middle item being empty, while 0, 6, 4, 10 fails at i
        // = 2 because that item would end before it starts.
        if (offsets.size() != items + 1 || offsets.front() != 0 || offsets.back() != bytes)
            return false;
        for (std::size_t i = 1; i < offsets.size(); ++i)
            if (offsets[i] < offsets[i - 1]) return false;
        return true;
    }
};

namespace {

constexpr std::array<std::uint8_t, 5> kMagic = {'Q', 'S', 'K', '1', 0};
constexpr std::uint32_t kFormat = 4;
constexpr std::size_t kParts = 18;
constexpr std::size_t kPieceBytes = std::size_t{4} << 20;
// The header's length is read before anything has been decrypted, so this cap of 65536 bytes
// limits what a damaged length can make load_from allocate.
constexpr std::uint32_t kMaxHeaderBytes = 1 << 16;

// Little-endian fields of the header's plaintext.
class HeaderWriter {
  public:
    // Copies the value's bytes as they lie in memory, so T must be trivially copyable and the
    // matching HeaderReader::get must use a type of the same size. Callers widen size_t to
    // uint64_t to keep the field's width fixed.
    template <typename T>
    void put(const T& value) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
        bytes_.insert(bytes_.end(), bytes, bytes + sizeof value);
    }
    void put_text(std::string_view text) {
        put(static_cast<std::uint32_t>(text.size()));
        bytes_.insert(bytes_.end(), text.begin(), text.end());
    }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

class HeaderReader {
  public:
    explicit HeaderReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    // With too few bytes left it returns false and leaves both the value and the position as they
    // were. The copy through memcpy allows fields that are not aligned for T.
    template <typename T>
    bool get(T& value) {
        if (bytes_.size() < sizeof value) return false;
        std::memcpy(&value, bytes_.data(), sizeof value);
        bytes_ = bytes_.subspan(sizeof value);
        return true;
    }
    bool get_text(std::string& text) {
        std::uint32_t size = 0;
        if (!get(size) || bytes_.size() < size) return false;
        text.assign(reinterpret_cast<const char*>(bytes_.data()), size);
        bytes_ = bytes_.subspan(size);
        return true;
    }

  private:
    std::span<const std::uint8_t> bytes_;
};

// Writes nonce, ciphertext and tag, the order read_sealed expects; the tag comes last because
// finish() yields it after the final piece. An empty array skips the loop but still gets a nonce
// and a tag, so its blob is never zero bytes long.
Status write_sealed(platform::DurableFile& file, const security::IndexKey& key,
                    std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& buffer) {
    auto sealer = security::BlobSealer::start(key);
    if (!sealer) return fail(sealer.error());
    if (auto written = file.write(sealer->nonce()); !written) return written;
    for (std::size_t at = 0; at < plaintext.size(); at += kPieceBytes) {
        const std::size_t size = std::min(kPieceBytes, plaintext.size() - at);
        // Sealing overwrites its input and the index is const, so each piece is copied first. The
        // caller's buffer is reused for the next pieces and parts: 10 MiB go out as 4, 4 and 2
        // MiB.
        buffer.assign(plaintext.begin() + static_cast<std::ptrdiff_t>(at),
                      plaintext.begin() + static_cast<std::ptrdiff_t>(at + size));
        if (auto sealed = sealer->seal_in_place(buffer); !sealed) return sealed;
        if (auto written = file.write(buffer); !written) return written;
    }
    auto tag = sealer->finish();
    if (!tag) return fail(tag.error());
    return file.write(*tag);
}

// Reads one sealed blob of `size` plaintext bytes into `out`, checking its tag.
Status read_sealed(platform::SequentialFile& file, const security::IndexKey& key,
                   std::span<std::uint8_t> out) {
    std::array<std::uint8_t, security::kBlobNonceSize> nonce;
    std::array<std::uint8_t, security::kBlobTagSize> tag;
    if (auto got = file.read(nonce); !got) return got;
    // The ciphertext is read into its destination and decrypted there. Until finish() accepts the
    // tag these bytes are unverified, so a caller must discard `out` on failure.
    if (auto got = file.read(out); !got) return got;
    if (auto got = file.read(tag); !got) return got;
    auto opener = security::BlobOpener::start(key, nonce, tag);
    if (!opener) return fail(opener.error());
    for (std::size_t at = 0; at < out.size(); at += kPieceBytes) {
        if (auto opened =
                opener->open_in_place(out.subspan(at, std::min(kPieceBytes, out.size() - at)));
            !opened)
            return opened;
    }
    return opener->finish();
}

template <typename Array>
std::span<const std::uint8_t> bytes_of(const Array& array) {
    return {reinterpret_cast<const std::uint8_t*>(array.data()), array.size() * sizeof(array[0])};
}

template <typename Array>
std::span<std::uint8_t> bytes_of(Array& array) {
    return {reinterpret_cast<std::uint8_t*>(array.data()), array.size() * sizeof(array[0])};
}

Status save_to(const Bm25Index& index, std::string_view identity, platform::DurableFile& file,
               const security::IndexKey& key) {
    HeaderWriter header;
    header.put(kFormat);
    header.put(index.generation());
    header.put(index.text_store());
    header.put_text(identity);
    header.put(KeywordIndexFileAccess::average(index));
    header.put(static_cast<std::uint64_t>(KeywordIndexFileAccess::pair_words(index)));
    KeywordIndexFileAccess::for_each_part(
        index, [&](const auto& array) { header.put(static_cast<std::uint64_t>(array.size())); });
    auto sealed_header = security::encrypt_bytes(key, header.bytes());
    if (!sealed_header) return fail(sealed_header.error());
    const auto header_size = static_cast<std::uint32_t>(sealed_header->size());
    if (auto written = file.write(kMagic); !written) return written;
    if (auto written = file.write(
            std::span(reinterpret_cast<const std::uint8_t*>(&header_size), sizeof header_size));
        !written)
        return written;
    if (auto written = file.write(*sealed_header); !written) return written;
    std::vector<std::uint8_t> buffer;
    Status status;
    KeywordIndexFileAccess::for_each_part(index, [&](const auto& array) {
        // A visit can't stop for_each_part, so after the first failure the remaining visits do
        // nothing and `status` keeps that first error.
        if (status) status = write_sealed(file, key, bytes_of(array), buffer);
    });
    if (!status) return status;
    return file.commit();
}

Result<StoredKeywordIndex> load_from(platform::SequentialFile& file,
                                     const security::IndexKey& key) {
    std::array<std::uint8_t, kMagic.size()> magic{};
    std::uint32_t header_size = 0;
    if (file.size() < magic.size() + sizeof header_size || !file.read(magic) || magic != kMagic)
        return fail("not a keyword index file");
    if (auto got =
            file.read(std::span(reinterpret_cast<std::uint8_t*>(&header_size), sizeof header_size));
        !got)
        return fail(got.error());
    if (header_size < security::kBlobOverhead || header_size > kMaxHeaderBytes)
        return fail("damaged keyword index file: a header of {} bytes", header_size);
    std::vector<std::uint8_t> sealed_header(header_size);
    if (auto got = file.read(sealed_header); !got) return fail(got.error());
    auto plain_header = security::decrypt_bytes(key, sealed_header);
    if (!plain_header) return fail(plain_header.error());

    HeaderReader header(*plain_header);
    std::uint32_t format = 0;
    StoredKeywordIndex stored;
    Bm25Index& index = stored.index;
    std::uint64_t pair_words = 0;
    std::array<std::uint64_t, kParts> sizes{};
    // The fields must be read in the order save_to puts them. The chain stops at the first
    // failure, so with another format number the later fields are not interpreted at all.
    bool complete = header.get(format) && format == kFormat &&
                    header.get(KeywordIndexFileAccess::generation(index)) &&
                    header.get(KeywordIndexFileAccess::text_store(index)) &&
                    header.get_text(stored.identity) &&
                    header.get(KeywordIndexFileAccess::average(index)) && header.get(pair_words);
    for (std::uint64_t& size : sizes) complete = complete && header.get(size);
    if (!complete) return fail("keyword index file of another format");

    // Every part's size must fit what is left of the file before anything is allocated.
    std::size_t part = 0;
    std::uint64_t expected = magic.size() + sizeof header_size + header_size;
    bool fits = true;
    KeywordIndexFileAccess::for_each_part(index, [&](auto& array) {
        const std::uint64_t count = sizes[part++];
        // Dividing the file's size avoids the overflow that multiplying an unchecked count could
        // cause: in a file of 1000 bytes, 8-byte elements allow a count of at most 125.
        fits = fits && count <= file.size() / sizeof(array[0]);
        if (fits) expected += count * sizeof(array[0]) + security::kBlobOverhead;
    });
    // The match must be exact, so a file with missing bytes is refused just as one with extra
    // bytes at its end.
    if (!fits || expected != file.size())
        return fail("damaged keyword index file: {} bytes where its header asks for {}",
                    file.size(), expected);
    KeywordIndexFileAccess::pair_words(index) = static_cast<std::size_t>(pair_words);
    part = 0;
    Status status;
    KeywordIndexFileAccess::for_each_part(index, [&](auto& array) {
        // The sizes have been checked by now, so the arrays together take no more bytes than the
        // file. After a failed read, later arrays are resized but left unread, and the index is
        // dropped with the error.
        array.resize(static_cast<std::size_t>(sizes[part++]));
        if (status) status = read_sealed(file, key, bytes_of(array));
    });
    if (!status) return fail(status.error());
    // The tags vouch for the arrays one at a time; whether their sizes and offsets fit together is
    // settled here, before a reader uses one array to index another.
    if (!KeywordIndexFileAccess::consistent(index))
        return fail("damaged keyword index file: its parts disagree");
    return stored;
}

}  // namespace

Status save_keyword_index(const Bm25Index& index, std::string_view identity,
                          const std::filesystem::path& path, const security::IndexKey& key) {
    auto file = platform::DurableFile::create(path);
    if (!file) return fail(file.error());
    auto saved = save_to(index, identity, *file, key);
    if (!saved) return fail(saved.error().context("save keyword index"));
    return {};
}

Result<StoredKeywordIndex> load_keyword_index(const std::filesystem::path& path,
                                              const security::IndexKey& key) {
    auto file = platform::SequentialFile::open(path);
    if (!file) return fail(file.error());
    auto loaded = load_from(*file, key);
    if (!loaded) return fail(loaded.error().context("load keyword index"));
    return loaded;
}

}  // namespace app_lib::search
