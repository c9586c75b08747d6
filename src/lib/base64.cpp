// Base64 through OpenSSL's block decoder, with the padding bytes it counts taken back off.
#include "lib/base64.h"

#include <openssl/evp.h>

namespace app_lib::base64 {

Result<std::string> decode(std::string_view text) {
    if (text.empty()) return std::string();
    if (text.size() % 4 != 0) return fail("invalid base64 text");
    std::string out(text.size() / 4 * 3, '\0');
    int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (written < 0) return fail("invalid base64 text");
    size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    out.resize(static_cast<size_t>(written) - padding);
    return out;
}

}  // namespace app_lib::base64
