/*
 * Takes the oldest queued code, then empties the queue so that a later failure cannot report
 * leftovers.
 */
#include "security/openssl_error.h"

#include <openssl/err.h>

namespace app_lib::security {

std::string openssl_error_text(const char* fallback) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return fallback;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

}  // namespace app_lib::security
