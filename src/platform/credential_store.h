// The credential store: secrets kept by the desktop session for this user,
// each entry named by a service and an account. The index key caches its hex
// form here. One implementation talks to the Secret Service through libsecret;
// tests use a fake.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace app_lib::platform {

class CredentialEntry {
  public:
    virtual ~CredentialEntry() = default;
    // The stored secret; nothing when the store holds no such entry; an error
    // for every other failure (no session, locked store, ...).
    virtual Result<std::optional<std::string>> read_secret() = 0;
    virtual Status write_secret(std::string_view secret) = 0;
};

class CredentialStore {
  public:
    virtual ~CredentialStore() = default;
    virtual Result<std::unique_ptr<CredentialEntry>> open_entry(std::string_view service,
                                                                std::string_view account) = 0;
};

// The Secret Service of the user's session (GNOME Keyring, KWallet, ...).
std::unique_ptr<CredentialStore> make_secret_service_store();

}  // namespace app_lib::platform
