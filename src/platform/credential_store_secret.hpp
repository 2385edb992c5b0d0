// The credential store on the desktop keyring (the Secret Service, through
// libsecret). An item is found by its "service" and "account" attributes.
#pragma once

#include "platform/credential_store.hpp"

namespace quillnest::platform {

class SecretCredentialStore final : public CredentialStore {
public:
    std::expected<std::optional<std::string>, CredentialError> read(const std::string& service,
                                                                    const std::string& account) override;
    std::expected<void, CredentialError> write(const std::string& service, const std::string& account,
                                               const std::string& secret) override;
    std::expected<void, CredentialError> remove(const std::string& service, const std::string& account) override;
};

}  // namespace quillnest::platform
