/*
 * Computes SHA-256 in one call or in pieces; the constructor already resets the context, so
 * update() may follow at once.
 */
#include "security/sha256.h"

#include "security/hex.h"

#include <new>

namespace app_lib::security {

Sha256Digest sha256(std::string_view bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    // Every method uses the context unchecked, so construction must not succeed without one.
    if (!ctx_) throw std::bad_alloc();
    reset();
}

void Sha256::reset() {
    EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
}

void Sha256::update(std::string_view bytes) {
    EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
}

std::string Sha256::hex_digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Finalising ends the run; reset() has to precede any further update().
    EVP_DigestFinal_ex(ctx_.get(), digest, &length);
    return to_hex(std::span<const std::uint8_t>(digest, length));
}

}  // namespace app_lib::security
