// The index key: the SHA-256 digest of the machine identity, cached as 64 hex
// digits in the credential store (service "Quillstone", account
// "index_encryption_key"). When the store cannot be used the key is derived
// again without it; when the machine identity cannot be read either, the digest
// of a fallback text (QUILLSTONE_KEY_FALLBACK, else a fixed default) is used.
// The key and its hex form are never logged.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "platform/credential_store.h"
#include "security/index_key_type.h"

namespace app_lib::security {

inline constexpr std::string_view kCredentialService = "Quillstone";
inline constexpr std::string_view kCredentialAccount = "index_encryption_key";
inline constexpr const char* kKeyFallbackEnvVar = "QUILLSTONE_KEY_FALLBACK";
// Never change: data written under the fallback key depends on it.
inline constexpr std::string_view kDefaultKeyFallback = "quillstone-local-index-key-v1";

using MachineIdentitySource = std::function<Result<std::string>()>;

// Fails only when OpenSSL cannot compute a digest.
Result<IndexKey> sha256_key(std::string_view text);

// The credential-store step: the stored key, or a new one derived from the
// machine identity and stored (a failed write only logs), or on any other store
// failure the derived key without storing.
Result<IndexKey> credential_store_index_key(platform::CredentialStore& store,
                                            const MachineIdentitySource& machine_identity);

// The whole derivation with its fallbacks; fails only when OpenSSL cannot
// compute a digest at all.
Result<IndexKey> derive_index_key(platform::CredentialStore& store,
                                  const MachineIdentitySource& machine_identity,
                                  std::string_view fallback_text);

// QUILLSTONE_KEY_FALLBACK when set and not empty, else kDefaultKeyFallback.
std::string key_fallback_text();

// A once-filled key: the first caller derives, concurrent callers wait for it.
class IndexKeyCache {
  public:
    const Result<IndexKey>& get(const std::function<Result<IndexKey>()>& derive);

  private:
    std::once_flag once_;
    Result<IndexKey> key_;
};

// The process's index key (Secret Service store, this machine's identity),
// derived on the first call.
const Result<IndexKey>& index_key();

}  // namespace app_lib::security
