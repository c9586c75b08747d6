// The index key: 32 random bytes created once and kept as 64 hex digits in
// the credential store (service "Quillstone", account "index_encryption_key").
// Only where no credential store can be used is the key derived instead, as
// the SHA-256 digest of the machine identity (machine id and account name),
// and the log says so; when even the machine identity cannot be read, the
// digest of a fallback text (QUILLSTONE_KEY_FALLBACK, else a fixed default).
//
// Earlier versions always used a derived key (named from USER, the keyring
// holding only a copy of it). Beside the current key the derivation therefore
// yields the earlier keys the index may still be under; the database opener
// tries them when the current key fails and re-encrypts what they open. A
// stored key that equals a derived one is replaced by a random key.
// Keys and their hex forms are never logged.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "platform/credential_store.h"
#include "security/index_key_type.h"

namespace app_lib::security {

inline constexpr std::string_view kCredentialService = "Quillstone";
inline constexpr std::string_view kCredentialAccount = "index_encryption_key";
inline constexpr const char* kKeyFallbackEnvVar = "QUILLSTONE_KEY_FALLBACK";
// Never change: data written under the fallback key depends on it.
inline constexpr std::string_view kDefaultKeyFallback = "quillstone-local-index-key-v1";

struct IndexKeys {
    IndexKey current;
    // Keys that data may still be under (written by earlier versions, or
    // before a credential store existed), in the order to try them; never
    // `current`.
    std::vector<IndexKey> earlier;
};

using MachineIdentitySource = std::function<Result<std::string>()>;

struct KeySources {
    MachineIdentitySource fingerprint;         // machine id and account name
    MachineIdentitySource legacy_fingerprint;  // machine id and USER, as earlier versions
    std::function<Result<IndexKey>()> random_key;
    std::string fallback_text;
};

// Whether the derivation may create the random key when the store holds
// none. Only the desktop program does: the console programs only read, so
// that two processes never race to store different keys.
enum class KeyCreation { create_when_missing, read_only };

// Fails only when OpenSSL cannot compute a digest.
Result<IndexKey> sha256_key(std::string_view text);
// 32 bytes from the operating system's cryptographically secure source.
Result<IndexKey> random_index_key();

// The whole derivation with its fallbacks; fails only when OpenSSL cannot
// compute a digest at all.
Result<IndexKeys> derive_index_keys(platform::CredentialStore& store, const KeySources& sources,
                                    KeyCreation creation);

// QUILLSTONE_KEY_FALLBACK when set and not empty, else kDefaultKeyFallback.
std::string key_fallback_text();

// A once-filled set of keys: the first caller derives, concurrent callers wait for it.
class IndexKeyCache {
  public:
    const Result<IndexKeys>& get(const std::function<Result<IndexKeys>()>& derive);

  private:
    std::once_flag once_;
    Result<IndexKeys> keys_;
};

// The process's keys (Secret Service store, this machine's identity), derived
// on the first call; the creation policy of that first call holds for the
// process.
const Result<IndexKeys>& index_keys(KeyCreation creation = KeyCreation::create_when_missing);
// The current key of index_keys().
Result<IndexKey> index_key();

}  // namespace app_lib::security
