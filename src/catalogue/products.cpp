#include "catalogue/products.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "core/graphql.hpp"
#include "core/paced.hpp"
#include "core/paging.hpp"
#include "json/member.hpp"
#include "log/log.hpp"
#include "text/text.hpp"

namespace quillnest::catalogue::products {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::commands::products";

constexpr std::string_view kSearchHead =
    "query SearchProducts($q: String, $first: Int!, $after: String) { products(first: $first, query: $q, after: "
    "$after) { edges { node { id title handle vendor productType status totalInventory description tags "
    "publishedAt createdAt updatedAt totalVariants category { fullName } featuredImage { url altText } "
    "priceRangeV2 { minVariantPrice { amount currencyCode } } ";
constexpr std::string_view kSearchTail =
    " metafields(first: 50) { edges { node { namespace key value type } } } } } pageInfo { hasNextPage endCursor "
    "} } }";
// Without variants only the first variant's compare-at price is asked for.
constexpr std::string_view kFirstVariantOnly = "variants(first: 1) { edges { node { compareAtPrice } } }";
constexpr std::string_view kVariantsHead =
    "variants(first: 50) { edges { node { id title sku barcode price compareAtPrice inventoryQuantity position "
    "taxable selectedOptions { name value } ";
// 10, not more: 50 variants with 25 metafields each cost over 1000 for a single product.
constexpr std::string_view kVariantMetafields = "metafields(first: 10) { edges { node { namespace key value type } } }";
constexpr std::string_view kVariantsTail = " } } }";

// Requested cost as the platform counts it (objects 1, scalars 0, a
// connection 2 plus its page size times its node's cost): one product node
// of each document, and the products connection's own 2 plus pageInfo.
constexpr std::int64_t kMaxQueryCost = 1000;
constexpr std::int64_t kPageOverhead = 3;
constexpr std::int64_t kProductCost = 60;                 // variants(1) and metafields(50)
constexpr std::int64_t kProductWithVariantsCost = 159;    // variants(50) and metafields(50)
constexpr std::int64_t kProductWithVariantMetafieldsCost = 759;  // each variant with metafields(10)

using json::member;
using json::text_member;

void fill_metafields(MetafieldMap& map, std::optional<MetafieldConnection>& connection) {
    if (!connection) return;
    for (auto& edge : connection->edges) {
        auto& n = edge.node;
        json::Value typed = metafield_value_to_json(n.value, n.type);
        map.insert_or_assign(n.namespace_ + "." + n.key, std::move(typed));
    }
}

// An optional sign and ASCII digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_integer(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(INT64_MAX);
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (magnitude > (limit - d) / 10) return std::nullopt;
        magnitude = magnitude * 10 + d;
    }
    if (negative) return magnitude == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

// The plain decimal form: sign, digits with an optional fraction, an
// optional exponent, at least one digit; only a finite result counts.
std::optional<double> parse_decimal(std::string_view s) {
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i - start;
    };
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t mantissa = digits();
    if (i < s.size() && s[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (digits() == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    std::string_view body = s.front() == '+' ? s.substr(1) : s;
    double out = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), out);
    if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(out)) return std::nullopt;
    return out;
}

bool is_measure_type(std::string_view t) {
    return t == "number_decimal" || t == "rating" || t == "weight" || t == "volume" || t == "dimension";
}

}  // namespace

// ---- query and rows ------------------------------------------------------

std::string build_search_query(bool include_variants, bool include_variant_metafields) {
    std::string q(kSearchHead);
    if (include_variants) {
        q += kVariantsHead;
        if (include_variant_metafields) q += kVariantMetafields;
        q += kVariantsTail;
    } else {
        q += kFirstVariantOnly;
    }
    q += kSearchTail;
    return q;
}

std::int64_t products_per_request(bool include_variants, bool include_variant_metafields) {
    const std::int64_t each = !include_variants            ? kProductCost
                              : include_variant_metafields ? kProductWithVariantMetafieldsCost
                                                           : kProductWithVariantsCost;
    return std::max<std::int64_t>(1, (kMaxQueryCost - kPageOverhead) / each);
}

json::Value metafield_value_to_json(std::string_view value, const std::optional<std::string>& type) {
    if (!type) return json::Value(std::string(value));
    const std::string& t = *type;
    if (t == "json" || t.starts_with("list.")) {
        if (auto v = json::parse(value)) return std::move(*v);
        return json::Value(std::string(value));
    }
    if (t == "number_integer") {
        if (auto n = parse_integer(value)) return json::Value(*n);
        return json::Value(std::string(value));
    }
    if (is_measure_type(t)) {
        if (auto v = json::parse(value)) return std::move(*v);
        if (auto d = parse_decimal(value)) return json::Value(*d);
        return json::Value(std::string(value));
    }
    if (t == "boolean") {
        if (value == "true") return json::Value(true);
        if (value == "false") return json::Value(false);
    }
    return json::Value(std::string(value));
}

VariantRow build_variant_row(VariantNode node) {
    VariantRow row;
    fill_metafields(row.metafields, node.metafields);
    if (node.selectedOptions) {
        auto& opts = *node.selectedOptions;
        std::optional<std::string>* slots[3][2] = {{&row.option1Name, &row.option1Value},
                                                   {&row.option2Name, &row.option2Value},
                                                   {&row.option3Name, &row.option3Value}};
        for (std::size_t k = 0; k < opts.size() && k < 3; ++k) {
            *slots[k][0] = std::move(opts[k].name);
            *slots[k][1] = std::move(opts[k].value);
        }
    }
    row.id = std::move(node.id);
    row.title = std::move(node.title);
    row.sku = std::move(node.sku);
    row.barcode = std::move(node.barcode);
    row.price = std::move(node.price);
    row.compareAtPrice = std::move(node.compareAtPrice);
    row.inventoryQuantity = node.inventoryQuantity;
    row.position = node.position;
    row.taxable = node.taxable;
    return row;
}

ProductRow build_product_row(ProductNode node, bool include_variants) {
    ProductRow row;
    if (node.variants && !node.variants->edges.empty())
        row.compareAtPrice = node.variants->edges.front().node.compareAtPrice;
    fill_metafields(row.metafields, node.metafields);
    if (include_variants && node.variants) {
        row.variants.emplace();
        row.variants->reserve(node.variants->edges.size());
        for (auto& edge : node.variants->edges) row.variants->push_back(build_variant_row(std::move(edge.node)));
    }
    row.id = std::move(node.id);
    row.title = std::move(node.title);
    row.handle = std::move(node.handle);
    row.vendor = std::move(node.vendor);
    row.productType = std::move(node.productType);
    row.status = std::move(node.status);
    row.totalInventory = node.totalInventory;
    row.description = std::move(node.description);
    row.tags = std::move(node.tags);
    row.publishedAt = std::move(node.publishedAt);
    row.createdAt = std::move(node.createdAt);
    row.updatedAt = std::move(node.updatedAt);
    row.variantsCount = node.totalVariants;
    if (node.featuredImage) {
        row.imageUrl = std::move(node.featuredImage->url);
        row.imageAlt = std::move(node.featuredImage->altText);
    }
    if (node.priceRangeV2) {
        row.price = std::move(node.priceRangeV2->minVariantPrice.amount);
        row.currency = std::move(node.priceRangeV2->minVariantPrice.currencyCode);
    }
    if (node.category) row.category = std::move(node.category->fullName);
    return row;
}

// ---- search --------------------------------------------------------------

std::expected<std::vector<ProductRow>, core::error::AppError> search_products(std::string_view domain, std::string token,
                                                                        const SearchArgs& args,
                                                                        const http::Routing& routing) {
    auto client = core::graphql::ShopifyClient::create(domain, std::move(token), routing);
    if (!client) return std::unexpected(std::move(client.error()));

    const std::int64_t first = args.first ? std::clamp<std::int64_t>(*args.first, 1, 250) : 10;
    const bool want_variants = args.include_variants;
    const bool want_variant_metafields = want_variants && args.include_variant_metafields;
    log::info(kTarget, "POST search_products",
              {log::field("first", static_cast<long long>(first)), log::field("want_variants", want_variants),
               log::field("want_variant_metafields", want_variant_metafields)});

    const json::Value q = text::trim(args.query).empty() ? json::Value(nullptr) : json::Value(args.query);
    const std::string query = build_search_query(want_variants, want_variant_metafields);
    const std::int64_t per_request = products_per_request(want_variants, want_variant_metafields);

    std::vector<ProductRow> rows;
    rows.reserve(static_cast<std::size_t>(first));
    core::paging::PageWalk pages({static_cast<std::uint64_t>(first), "products for the rows asked"});
    while (static_cast<std::int64_t>(rows.size()) < first) {
        json::Value variables = json::Value::object();
        variables["first"] = std::min(per_request, first - static_cast<std::int64_t>(rows.size()));
        variables["q"] = q;
        variables["after"] = pages.cursor() ? json::Value(*pages.cursor()) : json::Value(nullptr);
        auto data = client->execute_typed<SearchData>(query, std::move(variables));
        if (!data) return std::unexpected(std::move(data.error()));
        auto& page = data->products;
        for (auto& edge : page.edges) {
            // A page longer than asked adds no row past `first`.
            if (static_cast<std::int64_t>(rows.size()) == first) break;
            pages.item(edge.node.id);
            rows.push_back(build_product_row(std::move(edge.node), want_variants));
        }
        if (page.edges.empty() || static_cast<std::int64_t>(rows.size()) >= first) break;
        auto more = pages.next(page.pageInfo ? &*page.pageInfo : nullptr);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
    }
    log::info(kTarget, "search_products returning rows", {log::field("count", rows.size())});
    return rows;
}

// ---- lookups -------------------------------------------------------------

std::string escape_search_value(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

namespace {

core::error::ShopifyError malformed_handle_reply(std::string message, const json::Value& where) {
    log::error(kTarget, "JSON parse error", {log::display("error", message)});
    return core::error::ShopifyError::Parse{std::move(message), json::write(where)};
}

// The gid of the edge whose node has exactly the handle; none when no node
// has it. Every edge must be a node with a text id and handle.
std::expected<std::optional<std::string>, core::error::ShopifyError> handle_match(const json::Value& edges,
                                                                                 const std::string& handle) {
    if (!edges.is_array()) return std::unexpected(malformed_handle_reply("`edges` is not a list", edges));
    std::optional<std::string> gid;
    for (const auto& edge : edges) {
        const json::Value* node = edge.is_object() ? member(edge, "node") : nullptr;
        const std::string* h = node && node->is_object() ? text_member(*node, "handle") : nullptr;
        const std::string* id = node && node->is_object() ? text_member(*node, "id") : nullptr;
        if (!h || !id) return std::unexpected(malformed_handle_reply("a product without a text `id` and `handle`", edge));
        if (!gid && *h == handle) gid = *id;
    }
    return gid;
}

}  // namespace

std::expected<std::vector<HandleResolution>, core::error::AppError> resolve_product_handles(
    std::string_view domain, std::string token, const std::vector<std::string>& handles, const http::Routing& routing) {
    auto client = core::graphql::ShopifyClient::create(domain, std::move(token), routing);
    if (!client) return std::unexpected(std::move(client.error()));

    // One request a handle: paced, so a file of many rows without ids waits
    // for the store's bucket instead of failing on a throttled answer.
    core::paced::Pacer pacer;
    std::vector<HandleResolution> out;
    out.reserve(handles.size());
    std::size_t resolved = 0;
    for (const auto& handle : handles) {
        json::Value variables = json::Value::object();
        variables["q"] = "handle:" + escape_search_value(handle);
        auto data = pacer.execute(*client, kProductByHandleQuery, variables, kProductByHandleCost);
        if (!data) {
            log::info(kTarget, "product handle resolve failed",
                      {log::field("handle", handle), log::display("error", data.error().display())});
            return std::unexpected(std::move(data.error()));
        }
        // A reply without the products it was asked for is no "not found".
        auto products = core::graphql::asked_field(*data, "products");
        if (!products) return std::unexpected(std::move(products.error()));
        auto edges = core::graphql::asked_field(**products, "edges");
        if (!edges) return std::unexpected(std::move(edges.error()));
        // An answer that cannot be read is no "handle free" either.
        auto gid = handle_match(**edges, handle);
        if (!gid) return std::unexpected(std::move(gid.error()));
        if (*gid) ++resolved;
        out.push_back({handle, std::move(*gid)});
    }
    log::info(kTarget, "resolved product handles", {log::field("resolved", resolved), log::field("total", out.size())});
    return out;
}

std::expected<std::vector<VariantProduct>, core::error::AppError> resolve_variant_products(
    std::string_view domain, std::string token, const std::vector<std::string>& variant_gids,
    const http::Routing& routing) {
    auto client = core::graphql::ShopifyClient::create(domain, std::move(token), routing);
    if (!client) return std::unexpected(std::move(client.error()));

    std::vector<VariantProduct> out;
    out.reserve(variant_gids.size());
    std::size_t resolved = 0;
    for (std::size_t start = 0; start < variant_gids.size(); start += kVariantBatch) {
        const std::size_t end = std::min(variant_gids.size(), start + kVariantBatch);
        json::Value ids = json::Value::array();
        for (std::size_t i = start; i < end; ++i) ids.push_back(variant_gids[i]);
        json::Value variables = json::Value::object();
        variables["ids"] = std::move(ids);
        auto data = client->execute(kVariantProductsQuery, std::move(variables));
        if (!data) {
            log::info(kTarget, "variant\xE2\x86\x92product resolve chunk failed",
                      {log::display("error", data.error().display())});
            return std::unexpected(std::move(data.error()));
        }
        // Paired by position; the node's own id is not compared.
        auto asked = core::graphql::asked_field(*data, "nodes");
        if (!asked) return std::unexpected(std::move(asked.error()));
        const json::Value* nodes = *asked;
        for (std::size_t i = start; i < end; ++i) {
            std::optional<std::string> product_id;
            const std::size_t k = i - start;
            if (nodes && nodes->is_array() && k < nodes->size()) {
                const json::Value* product = member((*nodes)[k], "product");
                if (const std::string* id = product ? text_member(*product, "id") : nullptr) product_id = *id;
            }
            if (product_id) ++resolved;
            out.push_back({variant_gids[i], std::move(product_id)});
        }
    }
    log::info(kTarget, "resolved variant \xE2\x86\x92 product ids",
              {log::field("resolved", resolved), log::field("total", out.size())});
    return out;
}

// ---- command wrappers ----------------------------------------------------

core::call::Answer search_products_call(core::call::Call& c) {
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    auto query = c.arg<std::string>("query");
    auto first = c.arg<std::optional<std::int64_t>>("first");
    auto variants = c.arg<std::optional<bool>>("includeVariants");
    auto variant_metafields = c.arg<std::optional<bool>>("includeVariantMetafields");
    if (c.rejected()) return c.rejection();
    auto span = c.span({log::field("domain", *domain), log::field("query", *query),
                        log::field("token_len", token->size()), log::display("q", *query)});
    SearchArgs args{std::move(*query), *first, variants->value_or(false), variant_metafields->value_or(false)};
    return core::call::answer(search_products(*domain, std::move(*token), args, c.services().routing));
}

core::call::Answer resolve_product_handles_call(core::call::Call& c) {
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    auto handles = c.arg<std::vector<std::string>>("handles");
    if (c.rejected()) return c.rejection();
    auto span = c.span({log::field("domain", *domain), log::display("handles", text::quoted_list(*handles)),
                        log::field("token_len", token->size()), log::field("count", handles->size())});
    return core::call::answer(resolve_product_handles(*domain, std::move(*token), *handles, c.services().routing));
}

core::call::Answer resolve_variant_products_call(core::call::Call& c) {
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    auto ids = c.arg<std::vector<std::string>>("variantGids");
    if (c.rejected()) return c.rejection();
    auto span = c.span({log::field("domain", *domain), log::display("variant_gids", text::quoted_list(*ids)),
                        log::field("token_len", token->size()), log::field("count", ids->size())});
    return core::call::answer(resolve_variant_products(*domain, std::move(*token), *ids, c.services().routing));
}

}  // namespace quillnest::catalogue::products
