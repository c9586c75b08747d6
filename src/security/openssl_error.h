// The text of OpenSSL's queued error, for the crypto and digest wrappers.
#pragma once

#include <string>

namespace app_lib::security {

// The oldest queued OpenSSL error (the queue is cleared), or `fallback` when
// OpenSSL queued none (a failed tag check queues nothing).
std::string openssl_error_text(const char* fallback);

}  // namespace app_lib::security
