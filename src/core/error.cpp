/*
 * Turns error values into the text that the page and the log receive. Both display methods visit
 * the variant and pick a text by kind, and AppError hands a store failure on to ShopifyError.
 * Chained errors are copied link by link and joined into one line, the form in which they enter an
 * AppError.
 */
#include "core/error.hpp"

#include "http/status.hpp"

#include "log/log.hpp"

namespace quillnest::core::error {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::error";

// Inherits the call operators of several lambdas as one overload set, so std::visit picks the
// lambda by the kind's type. A kind that no lambda accepts fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string ShopifyError::display() const {
    return std::visit(
        Overloaded{
            [](const Network& v) { return "Network error: " + v.error.message; },
            [](const HttpStatus& v) -> std::string {
                // These branches yield literals and the last one a std::string, which is why the
                // lambda states its return type; visit needs the same type from each lambda.
                if (v.status == 403) {
                    return "Forbidden (HTTP 403) \xE2\x80\x94 Admin API access token is missing scopes or was "
                           "revoked. Reconnect the store with a token that has read_products, write_products, "
                           "read_metaobjects and read_metaobject_definitions.";
                }
                if (v.status == 401) return "Invalid Admin API access token. Please check your token.";
                return "Shopify API error: HTTP " + http::status_text(v.status);
            },
            [](const Parse& v) { return "Failed to parse GraphQL response: " + v.message; },
            [](const GraphQl& v) {
                std::string out = "Shopify GraphQL error: ";
                // Two messages "a" and "b" give "a, b" after the prefix; an empty list leaves the
                // prefix alone.
                for (std::size_t i = 0; i < v.messages.size(); ++i) {
                    if (i > 0) out += ", ";
                    out += v.messages[i];
                }
                return out;
            },
            [](const NoData&) { return std::string("No data returned in GraphQL response"); },
            [](const Message& v) { return v.text; },
        },
        kind);
}

// The cause is held by unique_ptr, so a copy must clone it; this recurses once for each link
// below.
ChainedError::ChainedError(const ChainedError& other)
    : message_(other.message_), cause_(other.cause_ ? std::make_unique<ChainedError>(*other.cause_) : nullptr) {}

ChainedError& ChainedError::operator=(const ChainedError& other) {
    // The copy is complete before the old chain is released, so assigning one of this error's own
    // causes to it works.
    if (this != &other) *this = ChainedError(other);
    return *this;
}

std::string ChainedError::chain_text() const {
    std::string out = message_;
    // Messages "a" over "b" over "c" become "a: b: c".
    for (const ChainedError* c = cause_.get(); c != nullptr; c = c->cause_.get()) {
        out += ": ";
        out += c->message_;
    }
    return out;
}

ChainedError display_error(ShopifyError e) { return ChainedError(e.display()); }

std::string AppError::display() const {
    return std::visit(Overloaded{
                          [](const Shopify& v) { return v.error.display(); },
                          [](const Io& v) { return v.error.text; },
                          [](const Json& v) { return v.error.display(); },
                          [](const Http& v) { return v.error.message; },
                          [](const Keychain& v) { return "Keychain error: " + v.error.text; },
                          [](const Message& v) { return v.text; },
                      },
                      kind);
}

std::string AppError::to_json() const { return json::quote(display()); }

namespace detail {

// Lets log_err skip building the display text when the event would not be logged, and keeps the
// log header out of the error header.
bool error_events_enabled() { return log::enabled(log::Level::Error, kTarget); }

void log_failure(std::string_view message, const std::string& error_text) {
    log::error(kTarget, message, {log::display("error", error_text)});
}

}  // namespace detail

}  // namespace quillnest::core::error
