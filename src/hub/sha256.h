// Incremental SHA-256 (OpenSSL EVP) for checking downloaded blobs against the
// content hash the endpoint announced.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "lib/error.h"

namespace app_lib::hub {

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

}  // namespace app_lib::hub
