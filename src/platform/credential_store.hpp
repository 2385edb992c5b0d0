// One secret item in the desktop keyring, addressed by service and account.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace quillnest::platform {

struct CredentialError {
    std::string message;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // No item: nullopt.
    virtual std::expected<std::optional<std::string>, CredentialError> read(const std::string& service,
                                                                            const std::string& account) = 0;
    virtual std::expected<void, CredentialError> write(const std::string& service, const std::string& account,
                                                       const std::string& secret) = 0;
    // Deleting a missing item succeeds.
    virtual std::expected<void, CredentialError> remove(const std::string& service, const std::string& account) = 0;
};

}  // namespace quillnest::platform
