// The in-memory credential store.
#include "support/fake_credential_store.h"

namespace app_lib::test {
namespace {

// One named entry that keeps no secret of its own: each call looks at the store's map and failure
// switches, so a change made by a test after opening counts at the next call. It holds a
// reference, so the store must outlive it.
class FakeEntry final : public platform::CredentialEntry {
  public:
    FakeEntry(FakeCredentialStore& store, std::pair<std::string, std::string> name)
        : store_(store), name_(std::move(name)) {}

    Result<std::optional<std::string>> read_secret() override {
        if (store_.read_error) return fail(*store_.read_error);
        auto found = store_.secrets.find(name_);
        // A missing secret is a success without a value, distinct from a `read_error`.
        if (found == store_.secrets.end()) return std::nullopt;
        return found->second;
    }

    Status write_secret(std::string_view secret) override {
        // Counted first, so `writes` includes the failed and the dropped attempts.
        ++store_.writes;
        if (store_.write_error) return fail(*store_.write_error);
        if (!store_.drops_writes) store_.secrets[name_] = std::string(secret);
        return {};
    }

  private:
    FakeCredentialStore& store_;
    std::pair<std::string, std::string> name_;
};

}  // namespace

Result<std::unique_ptr<platform::CredentialEntry>> FakeCredentialStore::open_entry(
    std::string_view service, std::string_view account) {
    if (open_error) return fail(*open_error);
    return std::make_unique<FakeEntry>(*this,
                                       std::pair(std::string(service), std::string(account)));
}

}  // namespace app_lib::test
