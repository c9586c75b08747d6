// SHA-256 through OpenSSL EVP: incremental (downloaded blobs checked against
// the announced hash) and one-shot.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "lib/error.h"

namespace app_lib::security {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);

class Sha256 {
  public:
    Sha256();
    void reset();
    void update(std::string_view bytes);
    // Lower-case hexadecimal digest of everything fed since the last reset.
    std::string hex_digest();

  private:
    struct Free {
        void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

}  // namespace app_lib::security
