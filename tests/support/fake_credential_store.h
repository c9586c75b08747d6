// An in-memory credential store for tests, with switchable failures.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/credential_store.h"

namespace app_lib::test {

class FakeCredentialStore final : public platform::CredentialStore {
  public:
    // Entries by (service, account).
    std::map<std::pair<std::string, std::string>, std::string> secrets;
    std::optional<std::string> open_error;
    std::optional<std::string> read_error;
    std::optional<std::string> write_error;
    bool drops_writes = false;  // answers success but keeps nothing
    int writes = 0;

    Result<std::unique_ptr<platform::CredentialEntry>> open_entry(
        std::string_view service, std::string_view account) override;
};

}  // namespace app_lib::test
