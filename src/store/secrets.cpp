/*
 * Loads, saves and deletes store tokens that live together as one JSON map in a single keyring
 * item. Each command calls begin, which takes the lock, reads the item and decodes it into a
 * Session; a change is made on that map in memory and the whole map is written back. The Session
 * keeps the lock until the command returns, so no other command sharing the lock can slip in
 * between read and write. An exception thrown while the lock is held poisons it, and later
 * commands then fail at begin. The call wrappers add argument reading and a log span.
 */
#include "store/secrets.hpp"

#include <exception>

#include "json/record.hpp"
#include "log/log.hpp"
#include "text/text.hpp"

namespace quillnest::store::secrets {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::commands::secrets";
constexpr std::string_view kPoisoned = "token store lock poisoned: poisoned lock: another task failed inside";

}  // namespace

// ---- lock ------------------------------------------------------------------

TokenStoreLock::Held::Held(TokenStoreLock* lock) : lock_(lock), exceptions_(std::uncaught_exceptions()) {}

// A moved-from Held has a null lock_ and does nothing, so the mutex is unlocked once however often
// the guard is moved. More uncaught exceptions now than at construction means that this scope is
// being unwound by a new one. A guard taken inside a destructor during an unwinding starts at 1
// and ends at 1, and so does not poison the lock.
TokenStoreLock::Held::~Held() {
    if (!lock_) return;
    // Set before the unlock, so that the next holder of the mutex is sure to see it.
    if (std::uncaught_exceptions() > exceptions_) lock_->poisoned_.store(true);
    lock_->mutex_.unlock();
}

// Blocks until the mutex is free. The mutex is not recursive: a thread that already has a Held
// must not call this again, so one command must not call another on the same lock.
std::expected<TokenStoreLock::Held, std::string> TokenStoreLock::acquire() {
    mutex_.lock();
    if (poisoned_.load()) {
        // No Held exists yet on this path, so the mutex has to be released by hand. The flag is
        // not cleared, which makes every later call end here as well.
        mutex_.unlock();
        return std::unexpected(std::string(kPoisoned));
    }
    return Held(this);
}

TokenStoreLock& token_store_lock() {
    // A function-local static is built once, on first use, even if several threads arrive
    // together.
    static TokenStoreLock lock;
    return lock;
}

// ---- the keyring item --------------------------------------------------------

namespace {

using Failure = std::unexpected<core::error::AppError>;

// Flattens the error and its context into one message, as the commands return AppError and not the
// chained kind.
Failure fail(const core::error::ChainedError& e) { return Failure(core::error::AppError::message(e.chain_text())); }

// The handle on the one item. Building it only names the item; with fixed
// attributes it cannot fail.
struct TokenEntry {
    // A reference: the credential store must outlive the entry and the Session around it.
    Credentials& store;
    std::string service{kService};
    std::string account{kAccount};
};

TokenEntry open_token_entry(Credentials& store) { return TokenEntry{store}; }

// A top-level string would be quoted whole by the reader: keep it out of
// the text, which is logged and shown.
std::string without_quoted_secret(std::string message) {
    // Example: 'invalid type: string "abc", expected a map' becomes 'invalid type: string,
    // expected a map'. Other messages pass unchanged.
    constexpr std::string_view kString = "invalid type: string \"";
    if (!message.starts_with(kString)) return message;
    // Searched from the end because the quoted text may itself contain ", expected "; stopping at
    // the first one would leave part of the secret in the message.
    const std::size_t tail = message.rfind(", expected ");
    // Without the tail there is no telling where the quoted text ends, so everything after the
    // type is dropped.
    if (tail == std::string::npos) return "invalid type: string";
    return "invalid type: string" + message.substr(tail);
}

// Three outcomes: a failed read is an error, a missing item is an empty map, and an item that does
// not decode is an error. The last must not be treated as empty, or the next save would overwrite
// the tokens still stored there.
std::expected<TokenMap, core::error::ChainedError> read_token_map(const TokenEntry& entry) {
    auto secret = entry.store.read(entry.service, entry.account);
    if (!secret) {
        log::error(kTarget, "failed to read keychain entry", {log::display("error", secret.error().message)});
        return std::unexpected(core::error::chained("Could not read keychain", secret.error().message));
    }
    if (!*secret) {
        log::debug(kTarget, "no token map in keychain yet, starting empty");
        return TokenMap{};
    }
    std::expected<TokenMap, core::error::IoError> map = [&]() -> std::expected<TokenMap, core::error::IoError> {
        auto decoded = json::decode<TokenMap>(**secret);
        if (decoded) return std::move(*decoded);
        json::Error e = decoded.error();
        // Has to happen before display() builds the text, since log_err below receives that text
        // for the log.
        e.message = without_quoted_secret(std::move(e.message));
        return std::unexpected(core::error::IoError(e.display()));
    }();
    return core::error::static_context(core::error::log_err(std::move(map), "failed to decode token map"),
                                 "Corrupted keychain entry");
}

// Replaces the whole item, so the map must hold every token that is to survive. The checks and the
// encoding come first; if either fails, nothing is written and the stored item stays as it was.
std::expected<void, core::error::ChainedError> write_token_map(const TokenEntry& entry, const TokenMap& map) {
    std::expected<std::string, core::error::IoError> text = [&]() -> std::expected<std::string, core::error::IoError> {
        // The keyring holds text: every id and token must be UTF-8.
        for (const auto& [id, token] : map) {
            if (!text::is_valid_utf8(id) || !text::is_valid_utf8(token))
                return std::unexpected(core::error::IoError("a store id or token is not valid UTF-8"));
        }
        return json::encode(map);
    }();
    auto encoded = core::error::static_context(core::error::log_err(std::move(text), "failed to encode token map"),
                                         "Could not encode token map");
    if (!encoded) return std::unexpected(std::move(encoded.error()));

    std::expected<void, core::error::KeychainError> written = [&]() -> std::expected<void, core::error::KeychainError> {
        auto w = entry.store.write(entry.service, entry.account, *encoded);
        if (!w) return std::unexpected(core::error::KeychainError{w.error().message});
        return {};
    }();
    return core::error::static_context(core::error::log_err(std::move(written), "failed to write keychain entry"),
                                 "Could not write keychain");
}

// Steps 2 to 4 of every command: the lock, the entry, the map.
struct Session {
    // Declared first and therefore destroyed last: the lock outlasts the entry and the map.
    TokenStoreLock::Held held;
    TokenEntry entry;
    TokenMap map;
};

// The lock comes before the read. If two saves could both read the map {a}, one would write {a, b}
// and the other {a, c}, and b would be lost. When the read fails, the local guard releases the
// lock on return.
std::expected<Session, core::error::AppError> begin(Credentials& store, TokenStoreLock& lock) {
    auto held = lock.acquire();
    if (!held) return Failure(core::error::AppError::message(held.error()));
    TokenEntry entry = open_token_entry(store);
    auto map = read_token_map(entry);
    if (!map) return fail(map.error());
    // Moving the guard hands over the duty to unlock; the local one is left null and its
    // destructor does nothing.
    return Session{std::move(*held), std::move(entry), std::move(*map)};
}

}  // namespace

// ---- commands ----------------------------------------------------------------

std::expected<std::optional<std::string>, core::error::AppError> load_token(Credentials& store, std::string_view store_id,
                                                                      TokenStoreLock& lock) {
    auto s = begin(store, lock);
    if (!s) return Failure(std::move(s.error()));
    auto it = s->map.find(std::string(store_id));
    // An unknown store is a success with no value, so callers can tell "no token" from a keyring
    // failure.
    if (it == s->map.end()) {
        log::warn(kTarget, "no token in keychain for store", {log::field("store_id", store_id)});
        return std::optional<std::string>{};
    }
    return std::optional<std::string>{it->second};
}

std::expected<void, core::error::AppError> save_token(Credentials& store, std::string_view store_id, std::string token,
                                                TokenStoreLock& lock) {
    auto s = begin(store, lock);
    if (!s) return Failure(std::move(s.error()));
    // Replaces a token already stored under the id. The change exists in memory alone until the
    // write below succeeds.
    s->map.insert_or_assign(std::string(store_id), std::move(token));
    if (auto w = write_token_map(s->entry, s->map); !w) return fail(w.error());
    log::info(kTarget, "token saved to keychain", {log::field("store_id", store_id), log::field("count", s->map.size())});
    return {};
}

std::expected<void, core::error::AppError> delete_token(Credentials& store, std::string_view store_id,
                                                  TokenStoreLock& lock) {
    auto s = begin(store, lock);
    if (!s) return Failure(std::move(s.error()));
    // Deleting an unknown id succeeds without touching the keyring, so a repeated delete does no
    // harm.
    if (s->map.erase(std::string(store_id)) == 0) return {};
    // With the last token gone the item itself is removed, rather than left behind holding an
    // empty map.
    if (s->map.empty()) {
        // A missing item counts as deleted.
        auto removed = s->entry.store.remove(s->entry.service, s->entry.account);
        if (!removed) {
            log::error(kTarget, "failed to delete keychain entry", {log::display("error", removed.error().message)});
            return Failure(core::error::AppError::message("Could not delete keychain entry: " + removed.error().message));
        }
        log::info(kTarget, "last token removed, keychain entry deleted", {log::field("store_id", store_id)});
        return {};
    }
    if (auto w = write_token_map(s->entry, s->map); !w) return fail(w.error());
    log::info(kTarget, "token removed from map", {log::field("store_id", store_id), log::field("count", s->map.size())});
    return {};
}

std::expected<TokenMap, core::error::AppError> load_all_tokens(Credentials& store, TokenStoreLock& lock) {
    auto s = begin(store, lock);
    if (!s) return Failure(std::move(s.error()));
    log::info(kTarget, "loaded all tokens from keychain", {log::field("count", s->map.size())});
    // The map is a member of the Session, so it has to be moved explicitly to avoid a copy; the
    // lock is released as the Session ends.
    return std::move(s->map);
}

// ---- wrappers ----------------------------------------------------------------

core::call::Answer load_token_call(core::call::Call& c) {
    auto id = c.arg<std::string>("storeId");
    if (c.rejected()) return c.rejection();
    auto span = c.span({log::field("store_id", *id)});
    // No lock is passed, so the default argument supplies the one shared by the process. The other
    // wrappers rely on this too.
    return core::call::answer(load_token(c.services().credentials, *id));
}

core::call::Answer save_token_call(core::call::Call& c) {
    auto id = c.arg<std::string>("storeId");
    auto token = c.arg<std::string>("token");
    if (c.rejected()) return c.rejection();
    // Logs the token's length in place of the token, and reads it before the token is moved.
    auto span = c.span({log::field("store_id", *id), log::field("token_len", token->size())});
    return core::call::answer(save_token(c.services().credentials, *id, std::move(*token)));
}

core::call::Answer delete_token_call(core::call::Call& c) {
    auto id = c.arg<std::string>("storeId");
    if (c.rejected()) return c.rejection();
    auto span = c.span({log::field("store_id", *id)});
    return core::call::answer(delete_token(c.services().credentials, *id));
}

core::call::Answer load_all_tokens_call(core::call::Call& c) {
    auto span = c.span({});
    return core::call::answer(load_all_tokens(c.services().credentials));
}

}  // namespace quillnest::store::secrets
