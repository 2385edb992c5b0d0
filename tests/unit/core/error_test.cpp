/*
 * Pins down the texts that errors turn into on their way to the page and the log. Tables of value
 * and expected text are checked through display() for Shopify errors, then for the application
 * error they convert to, then through its JSON form. The later tests separate a chained error's
 * own message from its full chain text and check that the logging helper hands its argument back
 * unchanged. The strings are compared whole, so changing a word in the error code means changing
 * it here too.
 */
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "log/log.hpp"

namespace quillnest::core::error {
namespace {

const std::string k401 = "Invalid Admin API access token. Please check your token.";
// The dash is spelled as its three UTF-8 bytes, so the expected text does not depend on how the
// compiler reads the source. The space after \x94 is needed: a hex escape takes in every hex digit
// that follows, and the A of Admin would be one.
const std::string k403 =
    "Forbidden (HTTP 403) \xE2\x80\x94 Admin API access token is missing scopes or was revoked. Reconnect the "
    "store with a token that has read_products, write_products, read_metaobjects and "
    "read_metaobject_definitions.";

TEST(ShopifyErrorDisplay, EveryVariant) {
    // The status alone picks the text: 401 gives the token message although its body speaks of
    // 403, and the 404 page's HTML is left out. A status with no known reason, 599, still gets a
    // text, and an empty GraphQL list leaves the bare prefix with its trailing space.
    const std::pair<ShopifyError, std::string> cases[] = {
        {ShopifyError::Network{{"Couldn't connect to server: Failed to connect to 127.0.0.1 port 1"}},
         "Network error: Couldn't connect to server: Failed to connect to 127.0.0.1 port 1"},
        {ShopifyError::HttpStatus{401, "403 forbidden body"}, k401},
        {ShopifyError::HttpStatus{403, std::nullopt}, k403},
        {ShopifyError::HttpStatus{404, "<html>Not here</html>"}, "Shopify API error: HTTP 404 Not Found"},
        {ShopifyError::HttpStatus{429, std::nullopt}, "Shopify API error: HTTP 429 Too Many Requests"},
        {ShopifyError::HttpStatus{500, std::nullopt}, "Shopify API error: HTTP 500 Internal Server Error"},
        {ShopifyError::HttpStatus{302, std::nullopt}, "Shopify API error: HTTP 302 Found"},
        {ShopifyError::HttpStatus{599, std::nullopt}, "Shopify API error: HTTP 599 <unknown status code>"},
        {ShopifyError::Parse{"EOF while parsing a value at line 1 column 0", "<html>body</html>"},
         "Failed to parse GraphQL response: EOF while parsing a value at line 1 column 0"},
        {ShopifyError::GraphQl{{"a", "b"}}, "Shopify GraphQL error: a, b"},
        {ShopifyError::GraphQl{{"Throttled"}}, "Shopify GraphQL error: Throttled"},
        {ShopifyError::GraphQl{{}}, "Shopify GraphQL error: "},
        {ShopifyError::NoData{}, "No data returned in GraphQL response"},
        {ShopifyError::Message{"Store domain cannot be empty."}, "Store domain cannot be empty."},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.display(), text);
    }
    // Counts bytes, not characters: the dash takes three, so 202 characters give 204.
    EXPECT_EQ(k403.size(), 204u);
}

TEST(AppErrorDisplay, EveryVariantAndConversion) {
    // The system's wording for this code differs between platforms, so expected texts are built
    // from message() instead of a literal.
    const auto enoent = std::make_error_code(std::errc::no_such_file_or_directory);
    // Each left-hand value converts implicitly to AppError, so the table compiles only while those
    // conversions exist. A chained error arrives with its whole chain in the text, unlike its own
    // display().
    const std::pair<AppError, std::string> cases[] = {
        {ShopifyError(ShopifyError::NoData{}), "No data returned in GraphQL response"},
        {ShopifyError(ShopifyError::HttpStatus{403, "x"}), k403},
        {IoError(enoent), enoent.message()},
        {enoent, enoent.message()},
        {json::Error{"expected value", 1, 1}, json::Error{"expected value", 1, 1}.display()},
        {http::Error{"Couldn't resolve host name: Could not resolve host: x.test"},
         "Couldn't resolve host name: Could not resolve host: x.test"},
        {KeychainError{"No keyring is available"}, "Keychain error: No keyring is available"},
        {AppError::message("Bulk operation not found"), "Bulk operation not found"},
        {AppError::message(""), ""},
        {chained("Could not write keychain", KeychainError{"T"}), "Could not write keychain: T"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.display(), text);
    }
    // The text alone cannot show which alternative was stored. A bare error code lands in Io,
    // while a chain is flattened to Message, so code that looks for the keychain alternative will
    // not find it there.
    EXPECT_TRUE(AppError(enoent).as<AppError::Io>());
    EXPECT_TRUE(AppError(chained("c", KeychainError{"T"})).as<AppError::Message>());
}

TEST(AppErrorJson, IsTheBareStringOfTheDisplayText) {
    const std::pair<AppError, std::string> cases[] = {
        {AppError::message(""), "\"\""},
        {ShopifyError(ShopifyError::NoData{}), "\"No data returned in GraphQL response\""},
        {AppError::message("say \"hi\" \\ C:\\tmp"), "\"say \\\"hi\\\" \\\\ C:\\\\tmp\""},
        {AppError::message("line\nnext\ttab"), "\"line\\nnext\\ttab\""},
        {ShopifyError(ShopifyError::HttpStatus{403, std::nullopt}), "\"" + k403 + "\""},
    };
    for (const auto& [error, json] : cases) {
        EXPECT_EQ(error.to_json(), json);
    }
}

TEST(ChainedErrors, PlainDisplayAndChainText) {
    const auto enoent = std::make_error_code(std::errc::no_such_file_or_directory);
    const std::string t = enoent.message();

    // A void result works as well as one with a value; only the error side is wrapped.
    auto flushed = static_context(std::expected<void, std::error_code>(std::unexpected(enoent)), "flush csv");
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error().display(), "flush csv");
    EXPECT_EQ(flushed.error().chain_text(), "flush csv: " + t);

    // Backslashes, spaces and single quotes in the path must come through as they are, with no
    // escaping inside the surrounding quotes.
    const std::string path = "C:\\Users\\a b\\export 'x'.csv";
    auto created = could_not_create_context(std::expected<int, std::error_code>(std::unexpected(enoent)), path);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().display(), "Could not create '" + path + "'");
    EXPECT_EQ(AppError(created.error()).display(), "Could not create '" + path + "': " + t);

    // Successes pass unchanged.
    auto ok = static_context(std::expected<int, std::error_code>(7), "flush csv");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 7);
    EXPECT_TRUE(static_context(std::expected<void, http::Error>(), "x"));
    EXPECT_EQ(could_not_create_context(std::expected<std::string, std::error_code>("f"), path).value(), "f");

    // A chain below a chain keeps every link, outermost first.
    auto inner = chained("Could not fetch bulk URL", http::Error{"Couldn't connect to server"});
    auto outer = chained("download", inner);
    EXPECT_EQ(outer.display(), "download");
    EXPECT_EQ(outer.chain_text(), "download: Could not fetch bulk URL: Couldn't connect to server");
    // Reassigning the original must not reach the copy, whose cause has to stay readable after
    // outer has let go of it.
    ChainedError copy = outer;
    outer = ChainedError("gone");
    EXPECT_EQ(copy.chain_text(), "download: Could not fetch bulk URL: Couldn't connect to server");

    // The error is reduced to its text: no cause remains, so the chain text equals the display
    // text.
    auto shown = display_error(ShopifyError::HttpStatus{404, std::nullopt});
    EXPECT_EQ(shown.display(), "Shopify API error: HTTP 404 Not Found");
    EXPECT_EQ(shown.chain_text(), shown.display());
    EXPECT_EQ(shown.cause(), nullptr);

    // Here the detail is joined into the message itself, which is why the chain text is complete
    // although cause() is null.
    auto dir = resolve_app_data_dir_error("unknown path");
    EXPECT_EQ(dir.chain_text(), "resolve app_data_dir: unknown path");
    EXPECT_EQ(dir.cause(), nullptr);

    EXPECT_EQ(ChainedError("HTTP 403 Forbidden fetching bulk URL").chain_text(),
              "HTTP 403 Forbidden fetching bulk URL");
}

// Reads a field logged either as display text or as a plain string. A field of another type is
// passed over like an absent one, so both end in "<missing>" and the comparison fails with a
// readable value.
std::string field_text(const log::CapturedEvent& e, std::string_view name) {
    for (const auto& f : e.fields) {
        if (f.name != name) continue;
        if (const auto* d = std::get_if<log::Display>(&f.value)) return d->text;
        if (const auto* s = std::get_if<std::string>(&f.value)) return *s;
    }
    return "<missing>";
}

TEST(LogErr, OneErrorEventOnFailureNoneOnSuccess) {
    // Must exist before the first log_err call, since the events of both failures are read from it
    // at the end.
    log::Capture capture;

    auto ok = log_err(std::expected<int, http::Error>(3), "JSONL upload failed");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 3);
    EXPECT_TRUE(capture.events().empty());

    auto failed = log_err(std::expected<int, http::Error>(std::unexpected(http::Error{"Recv failure"})),
                          "bulk URL fetch failed");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Recv failure");

    // For a const lvalue the helper returns a reference to that same object, checked by address,
    // so logging does not copy the result.
    const std::expected<std::string, ChainedError> chain =
        std::unexpected(chained("Stream read error", http::Error{"boom"}));
    const auto& same = log_err(chain, "stream chunk error");
    EXPECT_EQ(&same, &chain);

    // Three calls give two events, in call order: the success adds none, so index 0 is the failed
    // fetch and index 1 the chain.
    auto events = capture.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].level, log::Level::Error);
    EXPECT_EQ(events[0].target, "quillnest_lib::error");
    EXPECT_EQ(events[0].message, "bulk URL fetch failed");
    EXPECT_EQ(field_text(events[0], "error"), "Recv failure");
    // A chained error shows its own message only.
    EXPECT_EQ(events[1].message, "stream chunk error");
    EXPECT_EQ(field_text(events[1], "error"), "Stream read error");
}

}  // namespace
}  // namespace quillnest::core::error
