/*
 * Keeps, finds and deletes a password in the desktop keyring with libsecret's blocking calls. The
 * three methods pass the same schema and the same service and account attributes, so an item
 * stored by one is matched by the others. Each starts with a null GError for libsecret to fill in,
 * and a failure goes through take, which turns it into the CredentialError the caller gets.
 */
#include "platform/credential_store_secret.hpp"

#include <libsecret/secret.h>

namespace quillnest::platform {

namespace {

// Static, so the pointer stays valid after the return. With no flags set, libsecret matches the
// schema name as well as the attributes: changing the name would hide items already stored. The
// null entry ends the attribute list.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.quillnest.quillnest.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

// Takes the error over and frees it.
CredentialError take(GError* error) {
    // The text is copied before the error is freed. A null error is allowed, since write also
    // comes here when the store reports FALSE without one.
    CredentialError e{error && error->message ? error->message : "unknown Secret Service error"};
    if (error) g_error_free(error);
    return e;
}

}  // namespace

std::expected<std::optional<std::string>, CredentialError> SecretCredentialStore::read(const std::string& service,
                                                                                       const std::string& account) {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                                                account.c_str(), nullptr);
    if (error) {
        if (secret) secret_password_free(secret);
        return std::unexpected(take(error));
    }
    // Null without an error means no item matched; a stored empty secret is not null and comes
    // back as an empty string.
    if (!secret) return std::optional<std::string>{};
    std::string out(secret);
    secret_password_free(secret);  // wipes the copy libsecret held
    return std::optional<std::string>{std::move(out)};
}

std::expected<void, CredentialError> SecretCredentialStore::write(const std::string& service,
                                                                  const std::string& account,
                                                                  const std::string& secret) {
    GError* error = nullptr;
    // The label is only what keyring tools display, such as "mail ann" for service "mail" and
    // account "ann"; lookups go by the attributes.
    const std::string label = service + " " + account;
    const gboolean ok =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
                                   "service", service.c_str(), "account", account.c_str(), nullptr);
    if (!ok || error) return std::unexpected(take(error));
    return {};
}

std::expected<void, CredentialError> SecretCredentialStore::remove(const std::string& service,
                                                                   const std::string& account) {
    GError* error = nullptr;
    // FALSE without an error means there was nothing to delete.
    secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(),
                               nullptr);
    if (error) return std::unexpected(take(error));
    return {};
}

}  // namespace quillnest::platform
