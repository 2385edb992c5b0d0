// The token store: every connected store's Admin API token in one keyring
// item (service "quillnest", account "tokens") holding the TokenMap as
// compact JSON. The four commands run under one process-wide lock, so each
// change is a single read-modify-write.
#pragma once

#include <atomic>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/call.hpp"
#include "core/error.hpp"
#include "platform/credential_store.hpp"

namespace quillnest::store::secrets {

inline constexpr std::string_view kService = "quillnest";
inline constexpr std::string_view kAccount = "tokens";

// Store id to access token.
using TokenMap = std::map<std::string, std::string>;

// A mutual-exclusion lock that stays poisoned once a holder unwinds
// through it by an exception: every later acquire fails.
class TokenStoreLock {
public:
    class Held {
    public:
        Held(Held&& other) noexcept : lock_(other.lock_), exceptions_(other.exceptions_) { other.lock_ = nullptr; }
        Held& operator=(Held&&) = delete;
        ~Held();

    private:
        friend class TokenStoreLock;
        explicit Held(TokenStoreLock* lock);
        TokenStoreLock* lock_;
        int exceptions_;
    };

    // The poisoned-lock text when poisoned.
    std::expected<Held, std::string> acquire();

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
};

// The one lock of the process that the four commands share.
TokenStoreLock& token_store_lock();

using Credentials = platform::CredentialStore;

std::expected<std::optional<std::string>, core::error::AppError> load_token(Credentials& store, std::string_view store_id,
                                                                      TokenStoreLock& lock = token_store_lock());
std::expected<void, core::error::AppError> save_token(Credentials& store, std::string_view store_id, std::string token,
                                                TokenStoreLock& lock = token_store_lock());
std::expected<void, core::error::AppError> delete_token(Credentials& store, std::string_view store_id,
                                                  TokenStoreLock& lock = token_store_lock());
std::expected<TokenMap, core::error::AppError> load_all_tokens(Credentials& store,
                                                         TokenStoreLock& lock = token_store_lock());

core::call::Answer load_token_call(core::call::Call& c);
core::call::Answer save_token_call(core::call::Call& c);
core::call::Answer delete_token_call(core::call::Call& c);
core::call::Answer load_all_tokens_call(core::call::Call& c);

}  // namespace quillnest::store::secrets
