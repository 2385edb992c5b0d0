/*
 * Checks how typed store addresses become a classified domain, how a store host is picked out of
 * longer text, and which strings pass as a bare host. The tests walk tables of inputs and print
 * the input on failure, so a failing row names itself. The classification is compared through a
 * short text form of the variant, while the other results are compared directly. The tests share
 * no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/store_domain.hpp"

namespace quillnest::test {
namespace {

namespace store_domain = quillnest::core::store_domain;

// Flattens the variant to one string, so a table row states both the alternative and its domain.
// get_if gives null for an alternative that is not held, which leaves "Empty" for anything that is
// neither Platform nor Custom.
std::string shown(const store_domain::NormalizedDomain& d) {
    if (auto* p = std::get_if<store_domain::Platform>(&d)) return "Platform " + p->domain;
    if (auto* c = std::get_if<store_domain::Custom>(&d)) return "Custom " + c->domain;
    return "Empty";
}

TEST(NormalizeDomain, ClassifiesWhatIsLeftAfterTrimmingCaseSchemesAndSlashes) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // The first row loses its spaces, capitals, scheme and both end slashes. A name without a dot
    // gains the suffix, but slashes inside a custom domain stay, and so do characters no host may
    // have, such as the space in "my store".
    const Case cases[] = {
        {"  HTTPS://My-Store.MyShopify.COM//  ", "Platform my-store.myshopify.com"},
        {"my-store", "Platform my-store.myshopify.com"},
        {"https://https://my-store", "Platform my-store.myshopify.com"},
        {"https://http://my-store", "Platform my-store.myshopify.com"},
        // The "http://" pass runs after the "https://" pass: what it exposes stays.
        {"http://https://my-store", "Platform https://my-store.myshopify.com"},
        {"", "Empty"},
        {" \t\n ", "Empty"},
        {"/", "Empty"},
        {"///", "Empty"},
        {"https://", "Empty"},
        {"shop.example.com/", "Custom shop.example.com"},
        {"shop.example.com/en/path", "Custom shop.example.com/en/path"},
        {"http://http://Shop.Example.com", "Custom shop.example.com"},
        {"my store", "Platform my store.myshopify.com"},
        {".myshopify.com", "Platform .myshopify.com"},
        {"host:8443", "Platform host:8443.myshopify.com"},
        // Unicode white space at the ends, full lower-case mapping inside.
        {"\u00A0\u3000\u2028my-store\u205F", "Platform my-store.myshopify.com"},
        {"\u00C4PFEL", "Platform \u00E4pfel.myshopify.com"},
        {"\u039F\u0394\u039F\u03A3", "Platform \u03BF\u03B4\u03BF\u03C2.myshopify.com"},
        // A zero-width space is not white space.
        {"\u200Bshop", "Platform \u200Bshop.myshopify.com"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(store_domain::normalize_domain(c.input)), c.expected) << c.input;
}

TEST(FindStoreHost, TakesTheFirstWholeHostRunThatEndsWithTheSuffix) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    // The suffix must match in lower case, while the label keeps its capitals. An underscore is no
    // host character, so in "my_store.myshopify.com" the run starts at "store". A colon ends a
    // run, but ".evil.example" prolongs it past the suffix, so nothing is found.
    const Case cases[] = {
        {"https://my-store.myshopify.com/admin", "my-store.myshopify.com"},
        {"https://My-Store.myshopify.com", "My-Store.myshopify.com"},
        {"https://my-store.MYSHOPIFY.COM/admin", std::nullopt},
        // A sub-domain of a store domain is skipped whole; scanning goes on.
        {"a.b.myshopify.com then x.myshopify.com", "x.myshopify.com"},
        {"my-store.myshopify.comx", std::nullopt},
        {"my-store.myshopify.com-", std::nullopt},
        {"my-store.myshopify.com.evil.example", std::nullopt},
        {"my-store.myshopify.com:443", "my-store.myshopify.com"},
        {"my_store.myshopify.com", "store.myshopify.com"},
        {".myshopify.com", std::nullopt},
        {"Shopify.shop = \"test-store.myshopify.com\";", "test-store.myshopify.com"},
        {"\"https:\\/\\/test-store.myshopify.com\\/cart\"", "test-store.myshopify.com"},
        // A non-ASCII character ends a run.
        {"\u00E9shop.myshopify.com", "shop.myshopify.com"},
        {"", std::nullopt},
        {"no store here", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(store_domain::find_store_host(c.text), c.expected) << c.text;
}

TEST(BareHost, OnlyLowerCaseLettersDigitsDotsAndHyphens) {
    for (const char* ok : {"my-store.myshopify.com", "shop.example.com", "a1"}) EXPECT_TRUE(store_domain::is_bare_host(ok)) << ok;
    // Some refused strings are ones normalize_domain can return, such as
    // "host:8443.myshopify.com", so a classified domain still needs this check before it counts as
    // a host.
    for (const char* bad : {"", "attacker.example/x.myshopify.com", "a@b.myshopify.com", "host:8443.myshopify.com",
                            "my store.myshopify.com", "My-Store.myshopify.com", "x.com?y", "x.com#y", "x\t.com"})
        EXPECT_FALSE(store_domain::is_bare_host(bad)) << bad;
    EXPECT_EQ(store_domain::invalid_domain_text("a@b.myshopify.com"),
              "'a@b.myshopify.com' is not a valid store domain: enter only the host name, such as "
              "my-store.myshopify.com (letters, digits, dots and hyphens).");
}

}  // namespace
}  // namespace quillnest::test
