/*
 * Lists the files of a folder in which a word can be read, either in the raw bytes or after
 * decryption with one of the given keys. Each regular file is loaded whole and searched as it
 * lies; after that its name decides whether it is decrypted as database pages or tried as a sealed
 * blob from successive offsets. No authentication tag is checked: a wrong key or offset merely
 * gives noise, so the word should be long enough not to turn up there by chance.
 */
#include "support/key_holder_probe.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

namespace app_lib::test {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<unsigned char>;
using Context = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// SQLCipher 3's pages: 1024 bytes, ending in 48 reserved bytes whose first 16
// are the page's IV; the first page begins with the 16 bytes of the salt.
constexpr std::size_t kPageBytes = 1024;
constexpr std::size_t kReservedBytes = 48;
constexpr std::size_t kSaltBytes = 16;
// A write-ahead log: a header, then frames of a header and a page.
constexpr std::size_t kLogHeaderBytes = 32;
constexpr std::size_t kFrameHeaderBytes = 24;
// AES-GCM with a 96-bit nonce: the text's counter blocks begin at 2.
constexpr std::size_t kNonceBytes = 12;
// Bounds the work per offset. A word in a sealed blob is found if it ends within the first 4096
// bytes of that blob's text.
constexpr std::size_t kGcmWindow = 4096;

Bytes read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The search goes by length, so zero bytes in the data do not end it. An empty word is found in
// any data.
bool holds(const unsigned char* data, std::size_t size, std::string_view word) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    return text.find(word) != std::string_view::npos;
}

Context new_context() {
    Context context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!context) throw std::runtime_error("EVP_CIPHER_CTX_new failed");
    return context;
}

// Decrypts `size` bytes at `data` with the context's cipher and `iv` into `out`.
void decrypt(EVP_CIPHER_CTX* context, const unsigned char* iv, const unsigned char* data,
             std::size_t size, Bytes& out) {
    out.resize(size + 32);
    int written = 0;
    EVP_DecryptInit_ex(context, nullptr, nullptr, nullptr, iv);
    EVP_DecryptUpdate(context, out.data(), &written, data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(written));
}

// Every page of a database file or a log at `first` + n × `stride`.
bool pages_hold(const Bytes& file, std::size_t first, std::size_t stride,
                const security::IndexKey& key, std::string_view word) {
    Context context = new_context();
    // Sets cipher and key once, without an IV. decrypt() then passes null for both and changes
    // only the IV, which spares a key setup per page.
    EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.data(), nullptr);
    // The encrypted part of a page is whole 16-byte blocks: 1024 - 48 = 976 bytes, or 960 on the
    // first page after its salt. With padding on, the update would hold back the last block, and
    // decrypt() makes no final call to fetch it.
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    Bytes plain;
    for (std::size_t at = first; at + kPageBytes <= file.size(); at += stride) {
        const unsigned char* page = file.data() + at;
        // Only a database file has a page at offset 0. In a log the first page starts at 32 + 24 =
        // 56 and the next at 56 + 1048 = 1104, so nothing is skipped there.
        const std::size_t skipped = at == 0 ? kSaltBytes : 0;
        decrypt(context.get(), page + kPageBytes - kReservedBytes, page + skipped,
                kPageBytes - kReservedBytes - skipped, plain);
        if (holds(plain.data(), plain.size(), word)) return true;
    }
    return false;
}

bool sealed_blobs_hold(const Bytes& file, const security::IndexKey& key, std::string_view word) {
    Context context = new_context();
    // GCM encrypts its text in counter mode, so plain CTR with the right starting block recovers
    // it without the tag.
    EVP_DecryptInit_ex(context.get(), EVP_aes_256_ctr(), nullptr, key.data(), nullptr);
    std::array<unsigned char, 16> counter{};
    Bytes plain;
    // At least one byte must follow the nonce: a file of 12 bytes is not tried at all, one of 13
    // bytes only at offset 0. This also keeps the subtraction for `size` below from wrapping.
    for (std::size_t at = 0; at + kNonceBytes < file.size(); ++at) {
        std::copy_n(file.data() + at, kNonceBytes, counter.begin());
        // Bytes 12 to 14 stay zero from the initialisation, so the last four bytes read as the
        // big-endian number 2. decrypt() hands the block over as a fresh IV, so one offset does
        // not affect the next.
        counter[15] = 2;
        const std::size_t size = std::min(kGcmWindow, file.size() - at - kNonceBytes);
        decrypt(context.get(), counter.data(), file.data() + at + kNonceBytes, size, plain);
        if (holds(plain.data(), plain.size(), word)) return true;
    }
    return false;
}

bool reveals(const fs::path& path, std::span<const security::IndexKey> keys,
             std::string_view word) {
    const Bytes file = read_all(path);
    if (holds(file.data(), file.size(), word)) return true;
    // Matches anywhere in the name, so "index.db" and "index.db-wal" both count as database files.
    const bool database = path.filename().string().find(".db") != std::string::npos;
    return std::ranges::any_of(keys, [&](const security::IndexKey& key) {
        if (!database) return sealed_blobs_hold(file, key, word);
        // The name does not say which layout the file has, so both are tried: pages back to back,
        // then pages behind log frame headers.
        return pages_hold(file, 0, kPageBytes, key, word) ||
               pages_hold(file, kLogHeaderBytes + kFrameHeaderBytes, kFrameHeaderBytes + kPageBytes,
                          key, word);
    });
}

}  // namespace

std::vector<std::string> files_revealing(const fs::path& folder,
                                         std::span<const security::IndexKey> keys,
                                         std::string_view word) {
    std::vector<std::string> found;
    std::error_code error;
    // An error in opening the folder or in moving on ends the walk without an exception, so an
    // empty result can also come from a folder that could not be opened.
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_directory() && it->path().filename() == "models") {
            // Keeps the walk out of a directory of this name at any depth; `continue` still
            // advances the iterator.
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && reveals(it->path(), keys, word))
            found.push_back(it->path().lexically_relative(folder).string());
    }
    // Directory iteration has no defined order, so sorting lets tests compare the list directly.
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace app_lib::test
