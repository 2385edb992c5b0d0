// verify_store: proves that a store domain and an Admin API token work
// together and returns the store's profile. The only command that turns a
// custom domain into the store's platform domain.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/call.hpp"
#include "core/error.hpp"
#include "core/graphql.hpp"
#include "json/record.hpp"

namespace quillnest::store::verify {

// The second productsCount needs its alias, because GraphQL does not allow one response key for
// the same field with different arguments. The names here, alias included, must match the keys in
// the Record entries for the reply types below. The null limit asks for a full count instead of
// one that stops at a cap.
inline constexpr std::string_view kShopQuery =
    "query { shop { name myshopifyDomain plan { publicDisplayName } currencyCode description primaryDomain { host } "
    "} productsCount(limit: null) { count } activeProductsCount: productsCount(query: \"status:active\", limit: null) { "
    "count } productVariantsCount(limit: null) { count } }";

struct ShopifyPlan {
    std::string publicDisplayName;
};
struct PrimaryDomain {
    std::string host;
};
// Mirrors the shop object of the reply. The two optional members are the ones that may be without
// a value; verify_store copies the other four straight into the profile.
struct ShopifyShop {
    std::string name;
    std::string myshopifyDomain;
    ShopifyPlan plan;
    std::string currencyCode;
    std::optional<std::string> description;
    std::optional<PrimaryDomain> primaryDomain;
};
// The root of the reply. The shop is required by its type, while each count may be absent and is
// then taken as 0 by verify_store.
struct VerifyData {
    ShopifyShop shop;
    std::optional<core::graphql::Count> productsCount;
    std::optional<core::graphql::Count> activeProductsCount;
    std::optional<core::graphql::Count> productVariantsCount;
};

// The verified store profile; `id` and `domain` are the reply's permanent domain.
struct ShopInfo {
    // Holds the same text as domain, so the permanent platform domain is also the store's key.
    std::string id;
    std::string name;
    std::string domain;
    // Empty when the reply names no primary domain or gives one with an empty host.
    std::optional<std::string> primaryDomain;
    std::string plan;
    std::string products;  // digit groups: "1,234"
    // The active ones among them (no drafts, nothing archived); none in a
    // profile saved before it was read.
    std::optional<std::string> activeProducts;
    std::string variants;
    std::string currency;
    std::string token;  // as received
    std::optional<std::string> description;
    std::optional<std::string> ownerName;  // always null
};

// Returns an error for an empty or malformed domain before anything is sent. A custom domain
// causes requests to that site first; the token goes out only with the query that follows.
std::expected<ShopInfo, core::error::AppError> verify_store(core::call::Services& services, std::string_view domain,
                                                      std::string token);

// The user's sentence for a failed shop query sent to `domain`.
std::string describe_verify_error(core::error::ShopifyError error, std::string_view domain);

core::call::Answer verify_store_call(core::call::Call& c);

}  // namespace quillnest::store::verify

namespace quillnest::json {
// Ties each JSON key to a member. A member added to the struct but not listed here takes no part
// in reading or writing, and a changed key no longer matches the query.
template <>
struct Record<store::verify::ShopifyPlan> {
    static constexpr std::string_view name = "ShopifyPlan";
    static constexpr auto fields = std::tuple{field("publicDisplayName", &store::verify::ShopifyPlan::publicDisplayName)};
};
template <>
struct Record<store::verify::PrimaryDomain> {
    static constexpr std::string_view name = "PrimaryDomain";
    static constexpr auto fields = std::tuple{field("host", &store::verify::PrimaryDomain::host)};
};
// plan and primaryDomain are structs themselves, so they depend on the two Record entries above.
template <>
struct Record<store::verify::ShopifyShop> {
    using S = store::verify::ShopifyShop;
    static constexpr std::string_view name = "ShopifyShop";
    static constexpr auto fields =
        std::tuple{field("name", &S::name),           field("myshopifyDomain", &S::myshopifyDomain),
                   field("plan", &S::plan),           field("currencyCode", &S::currencyCode),
                   field("description", &S::description), field("primaryDomain", &S::primaryDomain)};
};
// activeProductsCount is the alias from kShopQuery, not a field name of the API; the two have to
// change together.
template <>
struct Record<store::verify::VerifyData> {
    using D = store::verify::VerifyData;
    static constexpr std::string_view name = "VerifyData";
    static constexpr auto fields = std::tuple{field("shop", &D::shop), field("productsCount", &D::productsCount),
                                              field("activeProductsCount", &D::activeProductsCount),
                                              field("productVariantsCount", &D::productVariantsCount)};
};
// The keys of the profile as it leaves the program, and of profiles saved earlier, so renaming one
// breaks the reading of saved data. The token is among them: an encoded profile carries the access
// token in full.
template <>
struct Record<store::verify::ShopInfo> {
    using I = store::verify::ShopInfo;
    static constexpr std::string_view name = "ShopInfo";
    static constexpr auto fields =
        std::tuple{field("id", &I::id),           field("name", &I::name),
                   field("domain", &I::domain),   field("primaryDomain", &I::primaryDomain),
                   field("plan", &I::plan),       field("products", &I::products),
                   field("activeProducts", &I::activeProducts),
                   field("variants", &I::variants), field("currency", &I::currency),
                   field("token", &I::token),     field("description", &I::description),
                   field("ownerName", &I::ownerName)};
};
}  // namespace quillnest::json
