// Message digests through OpenSSL's EVP interface: SHA-256 (the index key and
// large downloaded files) and SHA-1 (the git blob ids of small downloaded files).
// Every OpenSSL call is checked; a failure comes back as "digest failed: ...".
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "lib/error.h"

namespace app_lib::security {

enum class DigestAlgorithm { sha1, sha256 };

// An incremental digest.
class Digest {
  public:
    static Result<Digest> start(DigestAlgorithm algorithm);

    Status update(std::string_view bytes);
    // Starts over, as if nothing had been fed.
    Status restart();
    // Lower-case hexadecimal digest of everything fed since the (re)start.
    Result<std::string> hex_digest();

  private:
    struct Free {
        void operator()(EVP_MD_CTX* context) const;
    };
    Digest(std::unique_ptr<EVP_MD_CTX, Free> context, const EVP_MD* algorithm)
        : context_(std::move(context)), algorithm_(algorithm) {}

    std::unique_ptr<EVP_MD_CTX, Free> context_;
    const EVP_MD* algorithm_;
};

using Sha256Digest = std::array<std::uint8_t, 32>;

Result<Sha256Digest> sha256(std::string_view bytes);

}  // namespace app_lib::security
