// AES-256-GCM blobs through OpenSSL's EVP interface (AES-NI when the processor
// has it, chosen by OpenSSL at run time).
#include "security/blob_crypto.h"

#include <algorithm>
#include <memory>
#include <string>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "security/openssl_error.h"

namespace app_lib::security {
namespace {

constexpr const char* kEncryptFailed = "AES-GCM encrypt failed: ";
constexpr const char* kDecryptFailed = "AES-GCM decrypt failed (tag mismatch?): ";

// EVP updates take an int length, so long inputs go through in slices.
constexpr std::size_t kMaxSlice = std::size_t{1} << 30;

std::unexpected<Error> cipher_failure(const char* prefix, const char* fallback) {
    return fail("{}{}", prefix, openssl_error_text(fallback));
}

// The result holds null when OpenSSL cannot allocate a context, so both start() functions test it
// before use.
CipherContext new_context() {
    return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

// Runs `update` from `in` to `out` (the same size, or the same bytes), slice by slice.
template <typename Update>
bool transform(EVP_CIPHER_CTX* ctx, const std::uint8_t* in, std::span<std::uint8_t> out,
               Update update) {
    // Goes by the size of `out`, so `in` must have at least as many bytes. 2.5 GiB goes through as
    // two slices of 1 GiB and one of half a GiB; an empty piece makes no call and succeeds.
    for (std::size_t done = 0; done < out.size();) {
        std::size_t slice = std::min(kMaxSlice, out.size() - done);
        int written = 0;
        // GCM gives out as many bytes as it takes in. Any other count would put the following
        // slices in the wrong place, so it is treated as a failure.
        if (update(ctx, out.data() + done, &written, in + done, static_cast<int>(slice)) != 1 ||
            static_cast<std::size_t>(written) != slice) {
            return false;
        }
        done += slice;
    }
    return true;
}

}  // namespace

// Draws a new nonce for each blob, because GCM loses both secrecy and authenticity if a nonce is
// used twice with one key. The sealer keeps the nonce for the caller to store, as opening the blob
// needs it.
Result<BlobSealer> BlobSealer::start(BlobKey key) {
    std::array<std::uint8_t, kBlobNonceSize> nonce;
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
        return cipher_failure(kEncryptFailed, "random source unavailable");
    }
    CipherContext context = new_context();
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(),
                                       nonce.data()) != 1) {
        return cipher_failure(kEncryptFailed, "cipher error");
    }
    return BlobSealer(std::move(context), nonce);
}

// The context carries the cipher's position and the running tag from piece to piece, so pieces
// must come in blob order.
Status BlobSealer::seal_in_place(std::span<std::uint8_t> piece) {
    if (!transform(context_.get(), piece.data(), piece, EVP_EncryptUpdate)) {
        return cipher_failure(kEncryptFailed, "cipher error");
    }
    return {};
}

Result<std::array<std::uint8_t, kBlobTagSize>> BlobSealer::finish() {
    std::array<std::uint8_t, kBlobTagSize> tag;
    int final_length = 0;
    // The tag exists only after the final call, so it is fetched second. GCM has no padding to
    // flush, so the final call writes no bytes and `tag` merely serves as its output pointer.
    if (EVP_EncryptFinal_ex(context_.get(), tag.data(), &final_length) != 1 ||
        EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()),
                            tag.data()) != 1) {
        return cipher_failure(kEncryptFailed, "cipher error");
    }
    return tag;
}

Result<BlobOpener> BlobOpener::start(BlobKey key,
                                     std::span<const std::uint8_t, kBlobNonceSize> nonce,
                                     std::span<const std::uint8_t, kBlobTagSize> tag) {
    CipherContext context = new_context();
    // The tag is set before any data, as GCM allows: finish() then checks it.
    std::array<std::uint8_t, kBlobTagSize> expected;
    // The control call takes a pointer to non-const data, so the tag is handed over from a local
    // copy.
    std::ranges::copy(tag, expected.begin());
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) !=
            1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(expected.size()),
                            expected.data()) != 1) {
        return cipher_failure(kDecryptFailed, "cipher error");
    }
    return BlobOpener(std::move(context));
}

Status BlobOpener::open_in_place(std::span<std::uint8_t> piece) {
    return open_into(piece, piece);
}

Status BlobOpener::open_into(std::span<const std::uint8_t> ciphertext,
                             std::span<std::uint8_t> plaintext) {
    // transform() measures by the output alone, so unequal sizes are refused before it could read
    // past the ciphertext or leave some of it out.
    if (ciphertext.size() != plaintext.size() ||
        !transform(context_.get(), ciphertext.data(), plaintext, EVP_DecryptUpdate)) {
        return cipher_failure(kDecryptFailed, "cipher error");
    }
    return {};
}

Status BlobOpener::finish() {
    int final_length = 0;
    // This is where OpenSSL compares the computed tag with the one given to start(). No plaintext
    // is left to come out in GCM, so the output pointer can be null.
    if (EVP_DecryptFinal_ex(context_.get(), nullptr, &final_length) != 1) {
        return cipher_failure(kDecryptFailed, "authentication failed");
    }
    return {};
}

Result<std::span<std::uint8_t>> open_blob_in_place(BlobKey key, std::span<std::uint8_t> blob) {
    // Also keeps the subtraction below from wrapping around. A blob of exactly 28 bytes passes and
    // holds an empty plaintext.
    if (blob.size() < kBlobOverhead) {
        return fail("encrypted blob too short: {} bytes (need at least {})", blob.size(),
                    kBlobOverhead);
    }
    // In a 100-byte blob the nonce is bytes 0 to 11, the ciphertext the 72 bytes from 12 to 83,
    // and the tag the last 16.
    auto text = blob.subspan(kBlobNonceSize, blob.size() - kBlobOverhead);
    auto opener = BlobOpener::start(key, blob.first<kBlobNonceSize>(), blob.last<kBlobTagSize>());
    // A failed start is turned into a Status so that each failure from here on goes through the
    // same wiping branch.
    Status opened = opener ? opener->open_in_place(text) : Status(std::unexpected(opener.error()));
    if (opened) opened = opener->finish();
    if (!opened) {
        // The decrypted bytes were never authenticated: release none of them.
        OPENSSL_cleanse(text.data(), text.size());
        return std::unexpected(opened.error());
    }
    return text;
}

Result<std::vector<std::uint8_t>> encrypt_bytes(BlobKey key,
                                                std::span<const std::uint8_t> plaintext) {
    auto sealer = BlobSealer::start(key);
    if (!sealer) return std::unexpected(sealer.error());
    std::vector<std::uint8_t> blob(plaintext.size() + kBlobOverhead);
    std::ranges::copy(sealer->nonce(), blob.begin());
    auto text = std::span(blob).subspan(kBlobNonceSize, plaintext.size());
    // The plaintext is copied to its final place and sealed there, so the blob is the only buffer
    // needed.
    std::ranges::copy(plaintext, text.begin());
    if (auto sealed = sealer->seal_in_place(text); !sealed) return std::unexpected(sealed.error());
    auto tag = sealer->finish();
    if (!tag) return std::unexpected(tag.error());
    std::ranges::copy(*tag, blob.end() - kBlobTagSize);
    return blob;
}

// Works on a copy, so the caller's blob stays encrypted and unchanged.
Result<std::vector<std::uint8_t>> decrypt_bytes(BlobKey key, std::span<const std::uint8_t> blob) {
    std::vector<std::uint8_t> buffer(blob.begin(), blob.end());
    auto plaintext = open_blob_in_place(key, buffer);
    if (!plaintext) return std::unexpected(plaintext.error());
    // The tag goes first so that the second erase, which moves the plaintext down by 12 bytes,
    // need not move it too. `plaintext` views this buffer and no longer matches it after the
    // erases.
    buffer.erase(buffer.end() - kBlobTagSize, buffer.end());
    buffer.erase(buffer.begin(), buffer.begin() + kBlobNonceSize);
    return buffer;
}

}  // namespace app_lib::security
