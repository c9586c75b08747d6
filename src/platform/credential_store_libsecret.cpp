// The credential store over libsecret: one item per service and account,
// looked up and stored synchronously in the default collection.
#include <libsecret/secret.h>

#include "platform/credential_store.h"

namespace app_lib::platform {
namespace {

// libsecret keeps the pointer it is given, so the schema is a function-local static, built once on
// the first call. The value-initialised struct leaves the attribute slots after "account" with
// null names, which ends the list. With SECRET_SCHEMA_NONE the schema name takes part in matching,
// so changing it would hide items already stored.
const SecretSchema* credential_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.quillstone.app.Credential";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// Takes over the GError: the message is copied before the error is freed, so callers must not
// touch it afterwards. Null is accepted, because write_secret may see a failed store without an
// error set.
Error take_error(GError* error) {
    Error taken(error && error->message ? error->message : "unknown Secret Service error");
    g_clear_error(&error);
    return taken;
}

class SecretServiceEntry final : public CredentialEntry {
  public:
    SecretServiceEntry(std::string service, std::string account)
        : service_(std::move(service)), account_(std::move(account)) {}

    Result<std::optional<std::string>> read_secret() override {
        GError* error = nullptr;
        // A missing item comes back as null with no error set, so the error has to be tested first
        // to keep "not stored" apart from "could not look".
        gchar* secret =
            secret_password_lookup_sync(credential_schema(), nullptr, &error, "service",
                                        service_.c_str(), "account", account_.c_str(), nullptr);
        if (error) {
            secret_password_free(secret);
            return fail(take_error(error));
        }
        if (!secret) return std::nullopt;
        std::string value(secret);
        secret_password_free(secret);
        return value;
    }

    Status write_secret(std::string_view secret) override {
        GError* error = nullptr;
        // The label is only what keyring programs display. Lookup goes by the two attributes, and
        // storing again under the same pair replaces the earlier item.
        std::string label = service_ + " " + account_;
        // A string_view need not end in a null byte, which the C call requires, hence the copy.
        std::string value(secret);
        gboolean stored = secret_password_store_sync(
            credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
            &error, "service", service_.c_str(), "account", account_.c_str(), nullptr);
        if (!stored || error) return fail(take_error(error));
        return {};
    }

  private:
    std::string service_;
    std::string account_;
};

class SecretServiceStore final : public CredentialStore {
  public:
    Result<std::unique_ptr<CredentialEntry>> open_entry(std::string_view service,
                                                        std::string_view account) override {
        // Only the names are checked here and the service is not contacted, so a locked store or
        // absent session first shows when the entry is read or written.
        if (service.empty() || account.empty())
            return fail("service and account must not be empty");
        return std::make_unique<SecretServiceEntry>(std::string(service), std::string(account));
    }
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store() {
    return std::make_unique<SecretServiceStore>();
}

}  // namespace app_lib::platform
