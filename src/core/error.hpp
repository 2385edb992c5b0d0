// Error values: the failure of one store request (ShopifyError), the
// failure of one command (AppError, whose display text is all the page
// sees), chained errors with context texts, and log_err, which logs a
// failed step and passes its result on unchanged.
#pragma once

#include <concepts>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "http/error.hpp"
#include "json/json.hpp"

namespace quillnest::core::error {

// The display text of any error the backend passes around.
template <class E>
concept Displayable = requires(const E& e) {
    { e.display() } -> std::convertible_to<std::string>;
};

template <Displayable E>
std::string display_text(const E& e) {
    return std::string(e.display());
}
inline std::string display_text(const std::error_code& ec) { return ec.message(); }
inline std::string display_text(std::string_view text) { return std::string(text); }

class ShopifyError {
public:
    struct Network {
        http::Error error;
    };
    struct HttpStatus {
        int status = 0;
        std::optional<std::string> body;  // the reply body when it could be read; never shown
    };
    struct Parse {
        std::string message;  // the reader's failure text
        std::string body;     // never shown
    };
    struct GraphQl {
        std::vector<std::string> messages;
    };
    struct NoData {};
    struct Message {
        std::string text;
    };
    using Kind = std::variant<Network, HttpStatus, Parse, GraphQl, NoData, Message>;

    ShopifyError(Network v) : kind(std::move(v)) {}
    ShopifyError(HttpStatus v) : kind(std::move(v)) {}
    ShopifyError(Parse v) : kind(std::move(v)) {}
    ShopifyError(GraphQl v) : kind(std::move(v)) {}
    ShopifyError(NoData v) : kind(v) {}
    ShopifyError(Message v) : kind(std::move(v)) {}

    Kind kind;

    template <class V>
    const V* as() const {
        return std::get_if<V>(&kind);
    }
    std::string display() const;
};

// A failure of the file system or another system call, as text.
struct IoError {
    std::string text;
    IoError() = default;
    explicit IoError(std::string t) : text(std::move(t)) {}
    explicit IoError(const std::error_code& ec) : text(ec.message()) {}
    const std::string& display() const { return text; }
};

// A failure of the credential store, as its own text.
struct KeychainError {
    std::string text;
    const std::string& display() const { return text; }
};

// A message with an optional cause, which is itself a link or a chain.
class ChainedError {
public:
    explicit ChainedError(std::string message) : message_(std::move(message)) {}
    ChainedError(std::string message, ChainedError cause)
        : message_(std::move(message)), cause_(std::make_unique<ChainedError>(std::move(cause))) {}
    ChainedError(const ChainedError& other);
    ChainedError& operator=(const ChainedError& other);
    ChainedError(ChainedError&&) noexcept = default;
    ChainedError& operator=(ChainedError&&) noexcept = default;

    const std::string& message() const { return message_; }
    const ChainedError* cause() const { return cause_.get(); }

    // Plain display: this link's message alone.
    const std::string& display() const { return message_; }
    // The message, then ": " and each cause's message, outermost first.
    std::string chain_text() const;

private:
    std::string message_;
    std::unique_ptr<ChainedError> cause_;
};

// An error as the cause of a chain: a chained error keeps its links, any
// other error becomes one link holding its display text.
template <class E>
ChainedError as_cause(E&& e) {
    if constexpr (std::same_as<std::remove_cvref_t<E>, ChainedError>) {
        return ChainedError(std::forward<E>(e));
    } else {
        return ChainedError(display_text(e));
    }
}

// The context text outermost, the error below it.
template <class E>
ChainedError chained(std::string message, E&& cause) {
    return ChainedError(std::move(message), as_cause(std::forward<E>(cause)));
}

namespace detail {
template <class T, class E>
std::expected<T, ChainedError> with_context(std::expected<T, E>&& r, std::string message) {
    if (r) {
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            return std::move(*r);
        }
    }
    return std::unexpected(chained(std::move(message), std::move(r.error())));
}
}  // namespace detail

// A failure becomes a chained error with a fixed text over it.
template <class T, class E>
std::expected<T, ChainedError> static_context(std::expected<T, E> r, std::string_view text) {
    return detail::with_context(std::move(r), std::string(text));
}

// A failure to create a file: "Could not create '<path>'" over the system error.
template <class T, class E>
std::expected<T, ChainedError> could_not_create_context(std::expected<T, E> r, std::string_view path) {
    return detail::with_context(std::move(r), "Could not create '" + std::string(path) + "'");
}

// A store request's failure as a chain of one link.
ChainedError display_error(ShopifyError e);

// "resolve app_data_dir: " + the shell's text, without a cause.
template <class E>
ChainedError resolve_app_data_dir_error(const E& shell_error) {
    return ChainedError("resolve app_data_dir: " + display_text(shell_error));
}

class AppError {
public:
    struct Shopify {
        ShopifyError error;
    };
    struct Io {
        IoError error;
    };
    struct Json {
        json::Error error;
    };
    struct Http {
        http::Error error;
    };
    struct Keychain {
        KeychainError error;
    };
    struct Message {
        std::string text;
    };
    using Kind = std::variant<Shopify, Io, Json, Http, Keychain, Message>;

    AppError(Shopify v) : kind(std::move(v)) {}
    AppError(Io v) : kind(std::move(v)) {}
    AppError(Json v) : kind(std::move(v)) {}
    AppError(Http v) : kind(std::move(v)) {}
    AppError(Keychain v) : kind(std::move(v)) {}
    AppError(Message v) : kind(std::move(v)) {}

    AppError(ShopifyError e) : kind(Shopify{std::move(e)}) {}
    AppError(IoError e) : kind(Io{std::move(e)}) {}
    AppError(const std::error_code& ec) : kind(Io{IoError(ec)}) {}
    AppError(json::Error e) : kind(Json{std::move(e)}) {}
    AppError(http::Error e) : kind(Http{std::move(e)}) {}
    AppError(KeychainError e) : kind(Keychain{std::move(e)}) {}
    // The chain text becomes a Message.
    AppError(const ChainedError& e) : kind(Message{e.chain_text()}) {}

    static AppError message(std::string text) { return AppError(Message{std::move(text)}); }

    Kind kind;

    template <class V>
    const V* as() const {
        return std::get_if<V>(&kind);
    }
    std::string display() const;
    // The display text as one JSON string, quotes included.
    std::string to_json() const;
};

namespace detail {
bool error_events_enabled();
void log_failure(std::string_view message, const std::string& error_text);
}  // namespace detail

// On an error: one ERROR event (target "quillnest_lib::error") with the
// message and the error's display text. The result comes back unchanged.
template <class T, class E>
std::expected<T, E> log_err(std::expected<T, E>&& result, std::string_view message) {
    if (!result && detail::error_events_enabled()) detail::log_failure(message, display_text(result.error()));
    return std::move(result);
}

template <class T, class E>
const std::expected<T, E>& log_err(const std::expected<T, E>& result, std::string_view message) {
    if (!result && detail::error_events_enabled()) detail::log_failure(message, display_text(result.error()));
    return result;
}

}  // namespace quillnest::core::error
