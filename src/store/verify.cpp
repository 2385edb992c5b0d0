/*
 * Checks a typed store domain and a token by running one shop query, and builds the store's
 * profile from the reply. verify_store normalizes the domain, refuses anything that is not a bare
 * host, and resolves a custom domain to the platform host before the token is sent. The query then
 * goes out through a store client, and describe_verify_error turns its failure into a sentence for
 * the user. The call wrapper feeds it arguments and a log span.
 */
#include "store/verify.hpp"

#include <curl/curl.h>

#include "core/store_domain.hpp"
#include "log/log.hpp"
#include "store/custom_domain.hpp"
#include "text/text.hpp"

namespace quillnest::store::verify {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::commands::verify";
// Held as a string because the sentences below are joined with +, which does not take a
// string_view.
const std::string kSuffix{core::store_domain::kStoreDomainSuffix};

using Failure = std::unexpected<core::error::AppError>;
Failure fail(std::string text) { return Failure(core::error::AppError::message(std::move(text))); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The client's texts hold libcurl's description of the failure; these
// are the failures of name resolution and of the connection itself.
bool failed_to_connect(std::string_view text) {
    // The error arrives as text without its CURLcode, so the codes are turned into libcurl's own
    // wording and searched for.
    for (CURLcode code : {CURLE_COULDNT_RESOLVE_HOST, CURLE_COULDNT_RESOLVE_PROXY, CURLE_COULDNT_CONNECT}) {
        if (contains(text, curl_easy_strerror(code))) return true;
    }
    return false;
}

}  // namespace

// The order of the tests decides the sentence: network failures first, split into host trouble and
// the rest, then status 404, then the error's own text for everything else. The domain is used for
// wording only.
std::string describe_verify_error(core::error::ShopifyError error, std::string_view domain) {
    if (const auto* network = error.as<core::error::ShopifyError::Network>()) {
        const std::string& text = network->error.display();
        // The match is case-sensitive and looks for parts of a sentence. One hit is enough, and a
        // refused connection gets the same sentence as an unknown host.
        if (contains(text, "dns") || contains(text, "Could not resolve") || contains(text, "resolve host") ||
            contains(text, "connection refused") || failed_to_connect(text)) {
            return "Invalid store domain (hostname not found): '" + std::string(domain) +
                   "'. Please check the domain name.";
        }
        return "Network error connecting to shop: " + text;
    }
    // The pointer is null for any other kind of error, so it is tested before the status is read.
    if (const auto* status = error.as<core::error::ShopifyError::HttpStatus>(); status && status->status == 404) {
        return "Admin API not found at '" + std::string(domain) +
               "'. This usually means the domain is not a Shopify store. Try the " + kSuffix + " subdomain instead.";
    }
    return error.display();
}

std::expected<ShopInfo, core::error::AppError> verify_store(core::call::Services& services, std::string_view domain,
                                                      std::string token) {
    // Only the storefront page goes through this client; the shop query
    // goes through the store client, which follows no redirect.
    http::Client general(http::ClientOptions::files(services.routing));

    std::string shop_domain;
    bool resolved_domain = false;
    auto normalized = core::store_domain::normalize_domain(domain);
    // The later branches assume Platform or Custom; std::get below would throw if Empty got that
    // far.
    if (std::holds_alternative<core::store_domain::Empty>(normalized)) {
        log::warn(kTarget, "empty domain input");
        return fail("Store domain cannot be empty.");
    }
    if (auto* platform = std::get_if<core::store_domain::Platform>(&normalized)) {
        // A bare word has had the suffix appended, so "my store" arrives here as a platform domain
        // and is refused for its space. The check has to come before the move on the next line.
        if (!core::store_domain::is_bare_host(platform->domain)) return fail(core::store_domain::invalid_domain_text(platform->domain));
        shop_domain = std::move(platform->domain);
    } else {
        const std::string& custom = std::get<core::store_domain::Custom>(normalized).domain;
        // Nothing is sent anywhere for a text that is not a host name.
        if (!core::store_domain::is_bare_host(custom)) return fail(core::store_domain::invalid_domain_text(custom));
        log::info(kTarget, "custom domain detected, resolving to " + kSuffix, {log::field("custom", custom)});
        auto resolved = store::custom_domain::resolve_myshopify_domain(general, custom, services.routing);
        // The resolver gives no reason, so a site that is down and a site that is no store lead to
        // the same sentence; its own log events hold the difference.
        if (!resolved) {
            log::error(kTarget, "could not resolve custom domain", {log::field("custom", custom)});
            return fail("'" + custom + "' is not a Shopify Admin domain. Please enter your store's " + kSuffix +
                        " subdomain (e.g. my-store" + kSuffix + ").");
        }
        log::info(kTarget, "resolved custom domain", {log::field("custom", custom), log::field("resolved", *resolved)});
        shop_domain = std::move(*resolved);
        resolved_domain = true;
    }

    log::info(kTarget, "POST verify_store query", {log::field("shop_domain", shop_domain)});
    // The resolved domain is used exactly as the resolver returned it, in
    // the request and in the sentences.
    auto client = resolved_domain
                      ? std::expected<core::graphql::ShopifyClient, core::error::ShopifyError>(
                            core::graphql::ShopifyClient::for_resolved_domain(shop_domain, std::move(token), services.routing))
                      : core::graphql::ShopifyClient::create(shop_domain, std::move(token), services.routing);
    // Concerns the typed platform domain: for_resolved_domain returns a client directly, and is
    // wrapped in expected so that both branches have one type.
    if (!client) return Failure(core::error::AppError(std::move(client.error())));

    auto reply = client->execute_typed<VerifyData>(kShopQuery, json::Value());
    // Names the domain held by the client, which for a custom domain is the resolved host and not
    // what the user typed.
    if (!reply) return fail(describe_verify_error(std::move(reply.error()), client->domain()));

    // A reference into reply, which must stay alive until the profile is built.
    const ShopifyShop& shop = reply->shop;
    std::optional<std::string> primary;
    // An empty host counts as no primary domain, so the profile does not carry an empty string.
    if (shop.primaryDomain && !shop.primaryDomain->host.empty()) primary = shop.primaryDomain->host;
    // A count missing from the reply is shown as 0, not as an error.
    const std::uint64_t products = reply->productsCount ? reply->productsCount->count : 0;
    const std::uint64_t variants = reply->productVariantsCount ? reply->productVariantsCount->count : 0;
    log::info(kTarget, "verify_store success",
              {log::field("shop", shop.name), log::field("domain", shop.myshopifyDomain),
               log::field("primary", primary ? *primary : std::string("(none)")),
               log::field("plan", shop.plan.publicDisplayName), log::field("currency", shop.currencyCode),
               log::field("products", products), log::field("variants", variants)});

    // Both id and domain come from the reply, not from shop_domain, so a store gets the same id
    // whichever of its domains was typed. Counts become text here: 1234 turns into "1,234".
    // activeProducts is always set on this path, to "0" if the count was missing.
    return ShopInfo{
        .id = shop.myshopifyDomain,
        .name = shop.name,
        .domain = shop.myshopifyDomain,
        .primaryDomain = std::move(primary),
        .plan = shop.plan.publicDisplayName,
        .products = text::group_digits(products),
        .activeProducts = text::group_digits(reply->activeProductsCount ? reply->activeProductsCount->count : 0),
        .variants = text::group_digits(variants),
        .currency = shop.currencyCode,
        .token = client->token(),
        .description = shop.description,
        .ownerName = std::nullopt,
    };
}

core::call::Answer verify_store_call(core::call::Call& c) {
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    // Must precede the first use of either argument, as both are dereferenced from here on.
    if (c.rejected()) return c.rejection();
    auto span = c.span({log::field("domain", *domain), log::field("token_len", token->size())});
    return core::call::answer(verify_store(c.services(), *domain, std::move(*token)));
}

}  // namespace quillnest::store::verify
