/*
 * Runs incremental and one-shot digests over OpenSSL contexts. start() allocates a context and
 * initialises it through restart(), update() feeds it, and hex_digest() finalises it and hands the
 * raw bytes to to_hex(). Each failed OpenSSL call becomes an error through digest_failure(), which
 * also empties OpenSSL's error queue.
 */
#include "security/digest.h"

#include <openssl/evp.h>

#include "security/hex.h"
#include "security/openssl_error.h"

namespace app_lib::security {
namespace {

std::unexpected<Error> digest_failure() {
    return fail("digest failed: {}", openssl_error_text("unknown OpenSSL error"));
}

}  // namespace

void Digest::Free::operator()(EVP_MD_CTX* context) const {
    EVP_MD_CTX_free(context);
}

Result<Digest> Digest::start(DigestAlgorithm algorithm) {
    const EVP_MD* md = algorithm == DigestAlgorithm::sha1 ? EVP_sha1() : EVP_sha256();
    // The Digest owns the context before it is checked, so both early returns below free it.
    Digest digest(std::unique_ptr<EVP_MD_CTX, Free>(EVP_MD_CTX_new()), md);
    if (!digest.context_) return digest_failure();
    if (auto started = digest.restart(); !started) return std::unexpected(started.error());
    return digest;
}

Status Digest::update(std::string_view bytes) {
    if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) return digest_failure();
    return {};
}

Status Digest::restart() {
    if (EVP_DigestInit_ex(context_.get(), algorithm_, nullptr) != 1) return digest_failure();
    return {};
}

Result<std::string> Digest::hex_digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Finalising ends the run: restart() has to come before the next update().
    if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) return digest_failure();
    return to_hex(std::span<const std::uint8_t>(digest, length));
}

Result<Sha256Digest> sha256(std::string_view bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    // Success also requires a length of 32, so a partly filled array is never returned.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
            1 ||
        length != digest.size()) {
        return digest_failure();
    }
    return digest;
}

}  // namespace app_lib::security
