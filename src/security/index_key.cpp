// Creation, derivation and process-wide cache of the index keys.
#include "security/index_key.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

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

Result<IndexKey> digest_of(const MachineIdentitySource& identity) {
    auto text = identity();
    if (!text) return fail(text.error());
    return sha256_key(*text);
}

// The keys that the machine's data alone gives: the one used without a store
// (from the account name, else the fallback text) and every other that an
// earlier version may have written under.
struct DerivedKeys {
    IndexKey machine_key;
    std::optional<Error> identity_error;  // why the machine key is the fallback text's
    std::vector<IndexKey> all;            // machine_key first

    bool contains(const IndexKey& key) const { return std::ranges::count(all, key) > 0; }
};

void add_once(std::vector<IndexKey>& keys, const IndexKey& key) {
    if (std::ranges::count(keys, key) == 0) keys.push_back(key);
}

Result<DerivedKeys> derived_keys(const KeySources& sources) {
    auto fallback = sha256_key(sources.fallback_text);
    if (!fallback) return fail(fallback.error());
    auto account = digest_of(sources.fingerprint);
    auto legacy = digest_of(sources.legacy_fingerprint);
    DerivedKeys keys{account ? *account : *fallback, std::nullopt, {}};
    if (!account) keys.identity_error = account.error();
    add_once(keys.all, keys.machine_key);
    if (legacy) add_once(keys.all, *legacy);
    add_once(keys.all, *fallback);
    return keys;
}

IndexKeys keys_with(const IndexKey& current, const DerivedKeys& derived,
                    std::optional<IndexKey> first_earlier = std::nullopt) {
    IndexKeys keys{current, {}};
    if (first_earlier && *first_earlier != current) keys.earlier.push_back(*first_earlier);
    for (const IndexKey& key : derived.all) {
        if (key != current) add_once(keys.earlier, key);
    }
    return keys;
}

// The derived key as the current one, and the log line that says why.
IndexKeys machine_keys(const DerivedKeys& derived, std::string_view why, const Error& error) {
    if (derived.identity_error) {
        log::error(kLogTarget,
                   fmt::format("{} ({}) and machine fingerprint lookup ALSO failed ({}); using "
                               "constant fallback — index will be readable on this user account "
                               "only and won't be portable",
                               why, error.message(), derived.identity_error->message()));
    } else {
        log::warn(kLogTarget,
                  fmt::format("{} ({}); the index key is derived from the machine id and the "
                              "account name, which other accounts on this machine can read",
                              why, error.message()));
    }
    return keys_with(derived.machine_key, derived);
}

// Writes `key` and reads it back, so that a store that drops writes is caught
// before anything is encrypted under a key it does not keep.
Status store_key(platform::CredentialEntry& entry, const IndexKey& key) {
    const std::string hex = to_hex(key);
    if (auto written = entry.write_secret(hex); !written) return written;
    auto stored = entry.read_secret();
    if (!stored) return fail(stored.error());
    if (*stored != hex) return fail("the store did not keep the key");
    return {};
}

}  // namespace

Result<IndexKey> sha256_key(std::string_view text) {
    return with_context(sha256(text), "index key");
}

Result<IndexKey> random_index_key() {
    IndexKey key;
    if (RAND_priv_bytes(key.data(), static_cast<int>(key.size())) != 1) {
        return fail("the random source gave no key");
    }
    return key;
}

Result<IndexKeys> derive_index_keys(platform::CredentialStore& store, const KeySources& sources,
                                    KeyCreation creation) {
    auto derived = derived_keys(sources);
    if (!derived) return fail(derived.error());
    auto entry = store.open_entry(kCredentialService, kCredentialAccount);
    if (!entry) return machine_keys(*derived, "no credential store", entry.error());
    auto secret = (*entry)->read_secret();
    if (!secret) {
        return machine_keys(*derived, "the credential store cannot be used", secret.error());
    }
    std::optional<IndexKey> stored;
    if (*secret) {
        auto decoded = decode_stored_key(**secret);
        // Not repaired: the entry may still be what another install expects.
        if (!decoded)
            return machine_keys(*derived, "the stored index key is unusable", decoded.error());
        if (!derived->contains(*decoded)) return keys_with(*decoded, *derived);
        stored = *decoded;  // a copy of a derived key, as earlier versions kept
    }
    // Until a random key is stored: the stored copy, else (read-only) the
    // derived key that the desktop program would also start from.
    const auto without_new_key = [&] {
        return keys_with(stored.value_or(derived->machine_key), *derived);
    };
    if (creation == KeyCreation::read_only) return without_new_key();
    auto fresh = sources.random_key();
    if (!fresh) {
        if (stored) return without_new_key();
        return machine_keys(*derived, "no random key", fresh.error());
    }
    if (auto kept = store_key(**entry, *fresh); !kept) {
        if (!stored) return machine_keys(*derived, "keyring store failed", kept.error());
        log::warn(kLogTarget, fmt::format("keyring store failed ({}); the index stays under its "
                                          "derived key for now",
                                          kept.error().message()));
        return without_new_key();
    }
    if (stored) {
        log::info(kLogTarget,
                  "The index key was derived from machine data; a random key replaces it and the "
                  "index is encrypted again under it.");
    }
    return keys_with(*fresh, *derived, stored);
}

std::string key_fallback_text() {
    const char* configured = std::getenv(kKeyFallbackEnvVar);
    return configured && *configured ? configured : std::string(kDefaultKeyFallback);
}

const Result<IndexKeys>& IndexKeyCache::get(const std::function<Result<IndexKeys>()>& derive) {
    std::call_once(once_, [&] { keys_ = derive(); });
    return keys_;
}

const Result<IndexKeys>& index_keys(KeyCreation creation) {
    static IndexKeyCache cache;
    return cache.get([creation] {
        auto store = platform::make_secret_service_store();
        const KeySources sources{
            .fingerprint = platform::machine_fingerprint,
            .legacy_fingerprint = platform::legacy_machine_fingerprint,
            .random_key = random_index_key,
            .fallback_text = key_fallback_text(),
        };
        return derive_index_keys(*store, sources, creation);
    });
}

Result<IndexKey> index_key() {
    const auto& keys = index_keys();
    if (!keys) return fail(keys.error());
    return keys->current;
}

}  // namespace app_lib::security
