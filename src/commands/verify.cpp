/*
 * Checks a store domain and token by asking the store for its own details, and returns them as a
 * ShopInfo. The domain goes first through normalization, then, if it is a custom one, through a
 * lookup of its platform subdomain. Only then is the store client made and the shop query sent, so
 * the token is not used before the host is settled. A request that fails is reworded by
 * describe_verify_error. verify_store_call wraps it all for the command table.
 */
#include "commands/verify.hpp"

#include <curl/curl.h>

#include "log/log.hpp"
#include "text/text.hpp"
#include "utils.hpp"

namespace quillnest::commands::verify {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::commands::verify";
const std::string kSuffix{utils::kStoreDomainSuffix};

using Failure = std::unexpected<error::AppError>;
// Wraps the text as a Message, whose display adds no prefix, so the page shows exactly these
// words.
Failure fail(std::string text) { return Failure(error::AppError::message(std::move(text))); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The client's texts hold libcurl's description of the failure; these
// are the failures of name resolution and of the connection itself.
bool failed_to_connect(std::string_view text) {
    // curl_easy_strerror gives libcurl's own wording for each code, so the match follows the
    // linked library even where its text differs from the fixed phrases tried before this call.
    for (CURLcode code : {CURLE_COULDNT_RESOLVE_HOST, CURLE_COULDNT_RESOLVE_PROXY, CURLE_COULDNT_CONNECT}) {
        if (contains(text, curl_easy_strerror(code))) return true;
    }
    return false;
}

}  // namespace

// Only two failures get a text made for this command: a host that can't be reached and a 404. All
// others keep ShopifyError's own display, including its special texts for 401 and 403.
std::string describe_verify_error(error::ShopifyError error, std::string_view domain) {
    if (const auto* network = error.as<error::ShopifyError::Network>()) {
        const std::string& text = network->error.display();
        // The search is case-sensitive and takes the phrase anywhere in the text. A refused
        // connection gives the same message as an unknown host; a timeout, for instance, falls
        // through to the general network text.
        if (contains(text, "dns") || contains(text, "Could not resolve") || contains(text, "resolve host") ||
            contains(text, "connection refused") || failed_to_connect(text)) {
            return "Invalid store domain (hostname not found): '" + std::string(domain) +
                   "'. Please check the domain name.";
        }
        return "Network error connecting to shop: " + text;
    }
    if (const auto* status = error.as<error::ShopifyError::HttpStatus>(); status && status->status == 404) {
        return "Admin API not found at '" + std::string(domain) +
               "'. This usually means the domain is not a Shopify store. Try the " + kSuffix + " subdomain instead.";
    }
    return error.display();
}

std::expected<ShopInfo, error::AppError> verify_store(lib::Services& services, std::string_view domain,
                                                      std::string token) {
    // Only the storefront page goes through this client; the shop query
    // goes through the store client, which follows no redirect.
    http::Client general(http::ClientOptions::files(services.routing));

    std::string shop_domain;
    auto normalized = utils::normalize_domain(domain);
    if (std::holds_alternative<utils::Empty>(normalized)) {
        log::warn(kTarget, "empty domain input");
        return fail("Store domain cannot be empty.");
    }
    // A platform domain needs no lookup, but it must still be a bare host before it is used to
    // build a request.
    if (auto* platform = std::get_if<utils::Platform>(&normalized)) {
        if (!utils::is_bare_host(platform->domain)) return fail(utils::invalid_domain_text(platform->domain));
        shop_domain = std::move(platform->domain);
    } else {
        // This refers into normalized, which therefore must stay unchanged while custom is used
        // for the lookup, the log and the error text.
        const std::string& custom = std::get<utils::Custom>(normalized).domain;
        // Nothing is sent anywhere for a text that is not a host name.
        if (!utils::is_bare_host(custom)) return fail(utils::invalid_domain_text(custom));
        log::info(kTarget, "custom domain detected, resolving to " + kSuffix, {log::field("custom", custom)});
        auto resolved = utils::resolve_myshopify_domain(general, custom, services.routing);
        if (!resolved) {
            log::error(kTarget, "could not resolve custom domain", {log::field("custom", custom)});
            return fail("'" + custom + "' is not a Shopify Admin domain. Please enter your store's " + kSuffix +
                        " subdomain (e.g. my-store" + kSuffix + ").");
        }
        log::info(kTarget, "resolved custom domain", {log::field("custom", custom), log::field("resolved", *resolved)});
        shop_domain = std::move(*resolved);
    }

    log::info(kTarget, "POST verify_store query", {log::field("shop_domain", shop_domain)});
    // create normalizes and checks the host once more. Its failure is kept as a Shopify error,
    // whose display text passes through AppError unchanged.
    auto client = graphql::ShopifyClient::create(shop_domain, std::move(token), services.routing);
    if (!client) return Failure(error::AppError(std::move(client.error())));

    // The null value means no variables: send then leaves that member out of the request body.
    auto reply = client->execute_typed<VerifyData>(kShopQuery, json::Value());
    // The text names the host that was really asked, which for a custom domain is the resolved one
    // and not what the user typed.
    if (!reply) return fail(describe_verify_error(std::move(reply.error()), client->domain()));

    const ShopifyShop& shop = reply->shop;
    std::optional<std::string> primary;
    // An empty host counts as no primary domain, so the result holds either a usable name or
    // nothing.
    if (shop.primaryDomain && !shop.primaryDomain->host.empty()) primary = shop.primaryDomain->host;
    // A count that the reply lacks is shown as 0, not treated as a failure.
    const std::uint64_t products = reply->productsCount ? reply->productsCount->count : 0;
    const std::uint64_t variants = reply->productVariantsCount ? reply->productVariantsCount->count : 0;
    log::info(kTarget, "verify_store success",
              {log::field("shop", shop.name), log::field("domain", shop.myshopifyDomain),
               log::field("primary", primary ? *primary : std::string("(none)")),
               log::field("plan", shop.plan.publicDisplayName), log::field("currency", shop.currencyCode),
               log::field("products", products), log::field("variants", variants)});

    // The token is read back from the client because the parameter was moved into it. primary is
    // moved here, so the log call above has to come first.
    return ShopInfo{
        .id = shop.myshopifyDomain,
        .name = shop.name,
        .domain = shop.myshopifyDomain,
        .primaryDomain = std::move(primary),
        .plan = shop.plan.publicDisplayName,
        .products = text::group_digits(products),
        .variants = text::group_digits(variants),
        .currency = shop.currencyCode,
        .token = client->token(),
        .description = shop.description,
        .ownerName = std::nullopt,
    };
}

// Both arguments are read before the one check: after a first failure arg returns nothing and
// keeps the first rejection. The optionals may be dereferenced only once rejected() is false.
lib::Answer verify_store_call(lib::Call& c) {
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    if (c.rejected()) return c.rejection();
    // Only the token's length goes into the log, and it is read before the token is moved away
    // below.
    auto span = c.span({log::field("domain", *domain), log::field("token_len", token->size())});
    return lib::answer(verify_store(c.services(), *domain, std::move(*token)));
}

}  // namespace quillnest::commands::verify
