// Derivation and process-wide cache of the index key.
#include "security/index_key.h"

#include <cstdlib>

#include "lib/log.h"
#include "platform/machine_identity.h"
#include "security/digest.h"
#include "security/hex.h"

namespace app_lib::security {
namespace {

constexpr std::string_view kLogTarget = "app_lib::security";

Result<IndexKey> decode_stored_key(std::string_view secret) {
    auto bytes = decode_hex(secret);
    if (!bytes) return fail(bytes.error().context("stored key hex decode failed"));
    IndexKey key;
    if (bytes->size() != key.size()) {
        return fail("stored key has wrong length: {} (expected 32)", bytes->size());
    }
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

Result<IndexKey> derived_key(const MachineIdentitySource& machine_identity) {
    auto identity = machine_identity();
    if (!identity) return fail(identity.error());
    return sha256_key(*identity);
}

}  // namespace

Result<IndexKey> sha256_key(std::string_view text) {
    return with_context(sha256(text), "index key");
}

Result<IndexKey> credential_store_index_key(platform::CredentialStore& store,
                                            const MachineIdentitySource& machine_identity) {
    auto entry = store.open_entry(kCredentialService, kCredentialAccount);
    if (!entry) return fail(entry.error().context("keyring entry init failed"));
    auto secret = (*entry)->read_secret();
    if (secret && *secret) return decode_stored_key(**secret);
    if (!secret) {
        log::warn(kLogTarget, fmt::format("keyring access failed ({}); falling back to derived key "
                                          "without cache",
                                          secret.error().message()));
        return derived_key(machine_identity);
    }
    auto key = derived_key(machine_identity);
    if (!key) return key;
    if (auto stored = (*entry)->write_secret(to_hex(*key)); !stored) {
        log::warn(kLogTarget,
                  fmt::format("keyring store failed ({}); will re-derive on next launch",
                              stored.error().message()));
    }
    return key;
}

Result<IndexKey> derive_index_key(platform::CredentialStore& store,
                                  const MachineIdentitySource& machine_identity,
                                  std::string_view fallback_text) {
    auto cached = credential_store_index_key(store, machine_identity);
    if (cached) return *cached;
    log::error(kLogTarget, fmt::format("encryption key init via keyring failed ({}); falling back "
                                       "to fingerprint-derived key",
                                       cached.error().message()));
    auto derived = derived_key(machine_identity);
    if (derived) return *derived;
    log::error(kLogTarget,
               fmt::format("machine fingerprint lookup ALSO failed ({}); using constant fallback — "
                           "index will be readable on this user account only and won't be "
                           "portable",
                           derived.error().message()));
    return sha256_key(fallback_text);
}

std::string key_fallback_text() {
    const char* configured = std::getenv(kKeyFallbackEnvVar);
    return configured && *configured ? configured : std::string(kDefaultKeyFallback);
}

const Result<IndexKey>& IndexKeyCache::get(const std::function<Result<IndexKey>()>& derive) {
    std::call_once(once_, [&] { key_ = derive(); });
    return key_;
}

const Result<IndexKey>& index_key() {
    static IndexKeyCache cache;
    return cache.get([] {
        auto store = platform::make_secret_service_store();
        return derive_index_key(*store, platform::machine_fingerprint, key_fallback_text());
    });
}

}  // namespace app_lib::security
