// Authenticated encryption of at-rest blobs (the vector files): AES-256-GCM with a
// fresh random 96-bit nonce per blob, no associated data, laid out as
// nonce (12) | ciphertext (same length as the plaintext) | tag (16).
// Stateless; safe to call from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <openssl/types.h>

#include "lib/error.h"

namespace app_lib::security {

inline constexpr std::size_t kBlobNonceSize = 12;
inline constexpr std::size_t kBlobTagSize = 16;
inline constexpr std::size_t kBlobOverhead = kBlobNonceSize + kBlobTagSize;

using BlobKey = std::span<const std::uint8_t, 32>;

Result<std::vector<std::uint8_t>> encrypt_bytes(BlobKey key,
                                                std::span<const std::uint8_t> plaintext);
Result<std::vector<std::uint8_t>> decrypt_bytes(BlobKey key, std::span<const std::uint8_t> blob);

// Checks and decrypts a blob in place, for blobs too large to copy; on success
// the plaintext is the returned part of `blob`. On failure no plaintext is left
// behind in `blob`.
Result<std::span<std::uint8_t>> open_blob_in_place(BlobKey key, std::span<std::uint8_t> blob);

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)>;

// Seals one blob piece by piece, for blobs too large to hold in memory twice:
// write nonce(), then each piece of plaintext after seal_in_place(), then the
// tag that finish() gives.
class BlobSealer {
  public:
    static Result<BlobSealer> start(BlobKey key);

    std::span<const std::uint8_t> nonce() const { return nonce_; }
    // Replaces the next piece of plaintext by its ciphertext.
    Status seal_in_place(std::span<std::uint8_t> piece);
    Result<std::array<std::uint8_t, kBlobTagSize>> finish();

  private:
    BlobSealer(CipherContext context, const std::array<std::uint8_t, kBlobNonceSize>& nonce)
        : context_(std::move(context)), nonce_(nonce) {}

    CipherContext context_;
    std::array<std::uint8_t, kBlobNonceSize> nonce_;
};

// Opens one blob piece by piece, for blobs decrypted straight to where their
// plaintext is wanted: start() with the blob's nonce and tag, open_in_place()
// each piece of ciphertext in order, then finish() checks the tag. Until
// finish() succeeds the plaintext is unauthenticated and must not be used.
class BlobOpener {
  public:
    static Result<BlobOpener> start(BlobKey key,
                                    std::span<const std::uint8_t, kBlobNonceSize> nonce,
                                    std::span<const std::uint8_t, kBlobTagSize> tag);

    // Replaces the next piece of ciphertext by its plaintext.
    Status open_in_place(std::span<std::uint8_t> piece);
    // Writes the plaintext of the next piece of ciphertext to `plaintext`, of
    // the same size.
    Status open_into(std::span<const std::uint8_t> ciphertext, std::span<std::uint8_t> plaintext);
    // "AES-GCM decrypt failed (tag mismatch?): ..." when the blob is damaged or
    // was sealed under another key.
    Status finish();

  private:
    explicit BlobOpener(CipherContext context) : context_(std::move(context)) {}

    CipherContext context_;
};

}  // namespace app_lib::security
