/*
 * Tests authenticated encryption of byte blobs laid out as a 12-byte nonce, the ciphertext and a
 * 16-byte tag. Whole-blob calls are checked by round trips, known vectors and damaged input. The
 * piecewise sealer and opener are checked against those calls, so both routes must agree on the
 * format. Piecewise use runs in a fixed order: start, the pieces in sequence, then finish.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "security/blob_crypto.h"
#include "security/index_key_type.h"

namespace app_lib::security {
namespace {

using Bytes = std::vector<std::uint8_t>;

IndexKey key_of(std::uint8_t fill) {
    IndexKey key;
    key.fill(fill);
    return key;
}

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Reads two digits per byte; a leftover odd digit is dropped, and std::stoi throws if a pair does
// not start with a hex digit.
Bytes from_hex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

TEST(BlobCrypto, RoundTripsWithFreshNonces) {
    IndexKey key = key_of(7);
    // Covers an empty text, a single byte and one long enough to span many cipher blocks.
    for (const Bytes& plaintext : {Bytes{}, bytes_of("x"), Bytes(100000, 0xAB)}) {
        auto first = encrypt_bytes(key, plaintext);
        auto second = encrypt_bytes(key, plaintext);
        ASSERT_TRUE(first && second);
        // The ciphertext is as long as the plaintext, so the overhead is 12 + 16 = 28 bytes even
        // for empty input.
        EXPECT_EQ(first->size(), plaintext.size() + 28);
        // Equal inputs must still give different blobs, because each call needs its own nonce:
        // repeating one under the same key breaks GCM.
        EXPECT_NE(*first, *second);
        EXPECT_EQ(decrypt_bytes(key, *first).value(), plaintext);
        EXPECT_EQ(decrypt_bytes(key, *second).value(), plaintext);
    }
}

// Published AES-256-GCM vectors (all-zero key and nonce): a blob made by any
// standard implementation, prefixed with its nonce, decrypts here.
TEST(BlobCrypto, DecryptsStandardVectors) {
    IndexKey zero = key_of(0);
    // With no ciphertext, the tag follows the nonce directly.
    Bytes empty_blob = from_hex(
        "000000000000000000000000"
        "530f8afbc74536b9a963b4f1c4cb738b");
    EXPECT_EQ(decrypt_bytes(zero, empty_blob).value(), Bytes{});

    Bytes block_blob = from_hex(
        "000000000000000000000000"
        "cea7403d4d606b6e074ec5d3baf39d18"
        "d0d1c8a799996bf0265b98b5d48ab919");
    EXPECT_EQ(decrypt_bytes(zero, block_blob).value(), Bytes(16, 0));
}

TEST(BlobCrypto, PiecewiseSealingMakesAnOrdinaryBlob) {
    IndexKey key = key_of(9);
    Bytes plaintext(1000);
    for (std::size_t i = 0; i < plaintext.size(); ++i)
        plaintext[i] = static_cast<std::uint8_t>(i * 31);
    auto sealer = BlobSealer::start(key);
    ASSERT_TRUE(sealer);
    Bytes blob(sealer->nonce().begin(), sealer->nonce().end());
    // Half-open ranges that include an empty piece and cuts off the 16-byte block boundary, such
    // as at 1 and 600. The key stream must carry on in mid-block for the joined pieces to decrypt
    // as one text.
    for (auto [begin, end] :
         {std::pair{0, 1}, std::pair{1, 600}, std::pair{600, 600}, std::pair{600, 1000}}) {
        Bytes piece(plaintext.begin() + begin, plaintext.begin() + end);
        ASSERT_TRUE(sealer->seal_in_place(piece));
        blob.insert(blob.end(), piece.begin(), piece.end());
    }
    // The tag covers all the pieces, so it can only be taken after the last one and is appended at
    // the end.
    auto tag = sealer->finish();
    ASSERT_TRUE(tag);
    blob.insert(blob.end(), tag->begin(), tag->end());
    EXPECT_EQ(decrypt_bytes(key, blob).value(), plaintext);
}

TEST(BlobCrypto, PiecewiseOpeningChecksTheTagOnlyAtTheEnd) {
    IndexKey key = key_of(6);
    Bytes plaintext(1000);
    for (std::size_t i = 0; i < plaintext.size(); ++i)
        plaintext[i] = static_cast<std::uint8_t>(i * 7);
    const Bytes blob = encrypt_bytes(key, plaintext).value();
    // These spans view the blob without copying it, so it has to outlive them.
    const auto nonce = std::span(blob).first<kBlobNonceSize>();
    const auto tag = std::span(blob).last<kBlobTagSize>();
    const auto ciphertext = std::span(blob).subspan(kBlobNonceSize, plaintext.size());

    for (bool damaged : {false, true}) {
        Bytes text(ciphertext.begin(), ciphertext.end());
        // One changed bit in the ciphertext does not make any open_into call fail; only finish
        // reports it. Callers must therefore not rely on opened bytes until finish succeeds.
        if (damaged) text[500] ^= 1;
        auto opener = BlobOpener::start(key, nonce, tag);
        ASSERT_TRUE(opener);
        Bytes opened(text.size());
        for (auto [begin, end] : {std::pair{0, 24}, std::pair{24, 25}, std::pair{25, 1000}}) {
            ASSERT_TRUE(opener->open_into(std::span(text).subspan(begin, end - begin),
                                          std::span(opened).subspan(begin, end - begin)));
        }
        if (damaged) {
            EXPECT_FALSE(opener->finish());
        } else {
            ASSERT_TRUE(opener->finish());
            EXPECT_EQ(opened, plaintext);
        }
    }
}

TEST(BlobCrypto, RefusesShortBlobs) {
    // One byte less than nonce and tag together, the largest size that must be refused for its
    // length.
    auto result = decrypt_bytes(key_of(1), Bytes(27, 0));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "encrypted blob too short: 27 bytes (need at least 28)");
}

TEST(BlobCrypto, AnyFlippedBitOrOtherKeyFailsTheTagCheck) {
    IndexKey key = key_of(3);
    Bytes blob = encrypt_bytes(key, bytes_of("secret vectors")).value();
    const std::string prefix = "AES-GCM decrypt failed (tag mismatch?): ";
    // Walks the nonce, the ciphertext and the tag: 14 text bytes make a blob of 42, and each byte
    // is tried with its lowest and highest bit flipped.
    for (std::size_t i = 0; i < blob.size(); ++i) {
        for (int bit : {0, 7}) {
            Bytes damaged = blob;
            damaged[i] ^= static_cast<std::uint8_t>(1u << bit);
            auto result = decrypt_bytes(key, damaged);
            ASSERT_FALSE(result) << "byte " << i;
            EXPECT_TRUE(result.error().message().starts_with(prefix)) << result.error().message();
        }
    }
    auto other_key = decrypt_bytes(key_of(4), blob);
    ASSERT_FALSE(other_key);
    EXPECT_TRUE(other_key.error().message().starts_with(prefix));
}

TEST(BlobCrypto, FailedOpenLeavesNoPlaintextInTheBuffer) {
    IndexKey key = key_of(5);
    Bytes blob = encrypt_bytes(key, bytes_of("plain words here")).value();
    // Damages only the tag, so the ciphertext would still decrypt to the real words if the buffer
    // were left as decrypted.
    blob.back() ^= 1;
    ASSERT_FALSE(open_blob_in_place(key, blob));
    // Skips the nonce and the tag to search just the part where the plaintext would be.
    EXPECT_EQ(std::string(blob.begin() + 12, blob.end() - 16).find("plain"), std::string::npos);
}

}  // namespace
}  // namespace app_lib::security
