/*
 * Hashes data piece by piece in one OpenSSL context per object; hex_digest finalizes that context,
 * so reset must run before the next update.
 */
#include "hub/sha256.h"

#include <new>

#include <fmt/format.h>

namespace app_lib::hub {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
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
    EVP_DigestFinal_ex(ctx_.get(), digest, &length);
    std::string hex;
    hex.reserve(length * 2);
    // Padding to two digits keeps leading zeros: byte 10 becomes "0a", and 32 bytes give 64
    // characters.
    for (unsigned int i = 0; i < length; ++i)
        fmt::format_to(std::back_inserter(hex), "{:02x}", digest[i]);
    return hex;
}

}  // namespace app_lib::hub
