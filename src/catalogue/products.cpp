/*
 * Reads the store's products over its GraphQL API and turns the replies into flat rows. A search
 * first settles the document and the cost of one product, then pages through results, sizing each
 * request from that cost and the limit the client hands in. Handle lookups go out in aliased
 * batches and may move to a bulk read after the first reply, filling the same map from handle to
 * product id; variant lookups are paired with their products by position. The command wrappers at
 * the end take arguments from a call, open the log span and, except for the count, a progress
 * scope, then hand over to these functions.
 */
#include "catalogue/products.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/graphql.hpp"
#include "core/pacing.hpp"
#include "core/paging.hpp"
#include "json/fast.hpp"
#include "json/member.hpp"
#include "log/log.hpp"
#include "text/text.hpp"

namespace quillnest::catalogue::products {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::commands::products";

// The search document is joined from pieces that are not valid GraphQL alone: this one ends inside
// the product node, a variants selection follows, and the tail closes what is still open.
// search_shape also reuses it and swaps the text before the first brace, so that text must stay
// the operation's signature.
constexpr std::string_view kSearchHead =
    "query SearchProducts($q: String, $first: Int!, $after: String) { products(first: $first, query: $q, after: "
    "$after) { edges { node { id title handle vendor productType status totalInventory description tags "
    "publishedAt createdAt updatedAt totalVariants category { fullName } featuredImage { url altText } "
    "priceRangeV2 { minVariantPrice { amount currencyCode } } ";
// Starts inside the product node, then closes the node, the edges, the products connection and the
// operation. The metafields page size here is counted in the three product costs below, so
// changing one means changing the others.
constexpr std::string_view kSearchTail =
    " metafields(first: 50) { edges { node { namespace key value type } } } } } pageInfo { hasNextPage endCursor "
    "} } }";
// Without variants only the first variant's compare-at price is asked for.
constexpr std::string_view kFirstVariantOnly = "variants(first: 1) { edges { node { compareAtPrice } } }";
// Leaves three braces open, for variants, edges and node, so that the variant metafields can be
// added inside the variant node before the closing piece.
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
// The products connection's 2 and 1 for pageInfo. It is charged once a request, however many
// products the page asks for.
constexpr std::int64_t kPageOverhead = 3;
// A product with its category, image, price range and minimum price is 5, variants(1) is 2 + 1 and
// metafields(50) is 2 + 50, together 60. With 50 variants at 2 each the sum is 5 + 52 + 102 = 159.
// Ten metafields add 12 to each variant, which gives 5 + 52 + 2 + 50 * 14 = 759.
constexpr std::int64_t kProductCost = 60;                 // variants(1) and metafields(50)
constexpr std::int64_t kProductWithVariantsCost = 159;    // variants(50) and metafields(50)
constexpr std::int64_t kProductWithVariantMetafieldsCost = 759;  // each variant with metafields(10)

using json::member;
using json::text_member;

// The metafields flag counts only together with variants, as in build_search_query. The two must
// choose alike, or a request would declare a cost that is not its document's.
std::int64_t product_cost(bool include_variants, bool include_variant_metafields) {
    return !include_variants            ? kProductCost
           : include_variant_metafields ? kProductWithVariantMetafieldsCost
                                        : kProductWithVariantsCost;
}

// Entries are keyed as namespace, dot, key, so namespace custom and key color give custom.color.
// If a key comes twice the later value replaces the earlier one, and a connection that was not
// asked for leaves the map as it is.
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
    // Covers both empty text and a sign with nothing after it.
    if (s.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    // The negative side reaches one further than the positive: 2^63 against 2^63 - 1. The
    // magnitude is gathered unsigned so that both limits fit.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(INT64_MAX);
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the product cannot wrap. For a positive number ending in 8,
        // (9223372036854775807 - 8) / 10 is 922337203685477579, so a magnitude of
        // 922337203685477580 is refused; with a last digit of 7 the bound is 922337203685477580
        // and the same magnitude passes.
        if (magnitude > (limit - d) / 10) return std::nullopt;
        magnitude = magnitude * 10 + d;
    }
    // A magnitude of 2^63 is answered directly, since its negation cannot be formed from a signed
    // 64-bit value without overflow.
    if (negative) return magnitude == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

// The plain decimal form: sign, digits with an optional fraction, an
// optional exponent, at least one digit; only a finite result counts.
std::optional<double> parse_decimal(std::string_view s) {
    std::size_t i = 0;
    // Moves i past a run of digits and returns its length, so each call both advances the scan and
    // tells whether a digit was there.
    auto digits = [&] {
        const std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i - start;
    };
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // Digits on both sides of the point are added up, so .5 and 5. both pass while a lone point or
    // sign does not.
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
    // The scan must end exactly at the end of the text, so spaces or a unit after the number
    // refuse it. Words such as inf and nan, which from_chars would take, have already failed for
    // want of a digit.
    if (i != s.size()) return std::nullopt;
    // from_chars does not accept a leading plus, so it is cut off here. The text cannot be empty
    // at this point because at least one digit was counted.
    std::string_view body = s.front() == '+' ? s.substr(1) : s;
    double out = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), out);
    // A value too large for a double, such as 1e400, is reported through ec and gives no result
    // rather than an infinity.
    if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(out)) return std::nullopt;
    return out;
}

// The types whose value may be a bare number or a JSON object; metafield_value_to_json tries both
// readings for them.
bool is_measure_type(std::string_view t) {
    return t == "number_decimal" || t == "rating" || t == "weight" || t == "volume" || t == "dimension";
}

}  // namespace

// ---- query and rows ------------------------------------------------------

std::string build_search_query(bool include_variants, bool include_variant_metafields) {
    // Adds the pieces in document order. The variant metafields flag has no effect without
    // variants, because the metafields can stand only inside the variant node.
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

namespace {

// How many products fit in one request, under the lower of the platform's limit and the one given.
// With 1000 the pages have 997 / 60 = 16 products, 997 / 159 = 6 with variants and 997 / 759 = 1
// with their metafields; a limit of 500 gives 497 / 60 = 8. The result is at least 1 even when a
// single product costs more than the limit, so that a read can go forward.
std::int64_t per_request(std::int64_t each, double limit) {
    const double within = std::min(static_cast<double>(kMaxQueryCost), limit) - static_cast<double>(kPageOverhead);
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(within) / each);
}

// A product node with its category, image and price range, before its
// metafields and variants.
constexpr std::int64_t kProductNodeCost = 5;
// A variant node with its selected options.
constexpr std::int64_t kVariantNodeCost = 2;
// The same number as in the fixed variants selection, since search_shape reports it for that
// document and uses it as the upper bound when it works out a smaller page.
constexpr std::int64_t kMaxVariantsFirst = 50;

// The metafields of `keys` (a connection of 2 plus one a metafield), as
// the variable `name` names them; nothing for none.
std::int64_t keyed_metafields(std::string& q, const std::vector<std::string>& keys, std::string_view name) {
    // Nothing is written and nothing is charged for an empty list, and the callers then leave the
    // variable undeclared as well. Three keys ask for first: 3 and cost 2 + 3 = 5.
    if (keys.empty()) return 0;
    q.append("metafields(first: ").append(std::to_string(keys.size())).append(", keys: $").append(name);
    q.append(") { edges { node { namespace key value type } } } ");
    return 2 + static_cast<std::int64_t>(keys.size());
}

}  // namespace

std::int64_t products_per_request(bool include_variants, bool include_variant_metafields, double limit) {
    return per_request(product_cost(include_variants, include_variant_metafields), limit);
}

// Settles the document, the cost of one product and the variants page size together, since each
// depends on the others. Without key lists it uses the fixed documents and their constants. Once
// either list is given, the document is built to measure, and a list that is absent or empty then
// means no metafields of that kind rather than the first 50 or 10.
SearchShape search_shape(const SearchArgs& args) {
    const bool variants = args.include_variants;
    const bool variant_metafields = variants && args.include_variant_metafields;
    if (!args.product_metafield_keys && !args.variant_metafield_keys)
        return {build_search_query(variants, variant_metafields), product_cost(variants, variant_metafields),
                variants ? kMaxVariantsFirst : 0};

    // Static so that the references below can bind to an empty list without a copy and without
    // pointing at a temporary.
    static const std::vector<std::string> kNone;
    const auto& product_keys = args.product_metafield_keys ? *args.product_metafield_keys : kNone;
    const auto& variant_keys = variant_metafields && args.variant_metafield_keys ? *args.variant_metafield_keys : kNone;
    // GraphQL refuses a document that declares a variable it does not use, so pk and vk are
    // declared only when their lists have keys. search_products sends the variables under the same
    // conditions.
    std::string head = "query SearchProducts($q: String, $first: Int!, $after: String";
    if (!product_keys.empty()) head += ", $pk: [String!]";
    if (!variant_keys.empty()) head += ", $vk: [String!]";
    head += ") ";
    std::string q(kSearchHead);
    // The first brace opens the operation's body, so this swaps only the signature and keeps the
    // shared product fields behind it.
    q.replace(0, q.find('{'), head);

    std::string product_part;
    // The selection is written to a string of its own, because its cost is needed for the variants
    // page size while its text goes in after the variants.
    std::int64_t cost = kProductNodeCost + keyed_metafields(product_part, product_keys, "pk");
    std::int64_t variants_first = 0;
    if (!variants) {
        q += kFirstVariantOnly;
        // The variants connection's 2 plus one variant node whose only field is a scalar.
        cost += 3;
    } else {
        std::string variant_part;
        const std::int64_t each = kVariantNodeCost + keyed_metafields(variant_part, variant_keys, "vk");
        // As many variants as let the sample come in one request.
        const std::int64_t products = args.first ? std::clamp<std::int64_t>(*args.first, 1, 250) : 10;
        // What one product may spend on variant nodes if the whole sample is to fit in one
        // request, less its own cost and the variants connection's 2. For 10 products with 3
        // product keys and 2 variant keys: 997 / 10 = 99, cost is 5 + 5 = 10, so 87 is left; a
        // variant costs 2 + 4 = 6, which allows 14 variants.
        const std::int64_t budget = (kMaxQueryCost - kPageOverhead) / products - cost - 2;
        // The budget can be negative: for 250 products 997 / 250 = 3 is less than the product node
        // alone. The lower bound then keeps one variant a product, and the search takes several
        // requests instead.
        variants_first = std::clamp<std::int64_t>(budget / each, 1, kMaxVariantsFirst);
        q.append("variants(first: ").append(std::to_string(variants_first));
        q.append(") { edges { node { id title sku barcode price compareAtPrice inventoryQuantity position taxable "
                 "selectedOptions { name value } ");
        q += variant_part;
        q += "} } }";
        // Charges the page size really chosen. In the example of 14 variants this is 10 + 2 + 84 =
        // 96, and ten such products with the page overhead make 963, within 1000.
        cost += 2 + variants_first * each;
    }
    q.append(" ").append(product_part).append("} } pageInfo { hasNextPage endCursor } } }");
    return {std::move(q), cost, variants_first};
}

// Turns a metafield's text into a JSON value by its declared type. A value that does not read as
// its type is kept as its text, so a bad value neither fails the search nor disappears from the
// row.
json::Value metafield_value_to_json(std::string_view value, const std::optional<std::string>& type) {
    if (!type) return json::Value(std::string(value));
    const std::string& t = *type;
    if (t == "json" || t.starts_with("list.")) {
        if (auto v = json::parse(value)) return std::move(*v);
        return json::Value(std::string(value));
    }
    if (t == "number_integer") {
        // Integers are read here rather than as JSON, so +5 becomes 5, while a number beyond the
        // signed 64-bit range stays text with its digits intact.
        if (auto n = parse_integer(value)) return json::Value(*n);
        return json::Value(std::string(value));
    }
    if (is_measure_type(t)) {
        // JSON comes first because a measure can be an object with a value and a unit, which must
        // keep its structure. The decimal reading is for numbers outside JSON's grammar, such as
        // +1.5 or .5.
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

// Takes the node by value and moves its strings into the row, so each part of it can be read only
// once.
VariantRow build_variant_row(VariantNode node) {
    VariantRow row;
    fill_metafields(row.metafields, node.metafields);
    if (node.selectedOptions) {
        auto& opts = *node.selectedOptions;
        // Pairs the row's numbered option fields with positions in the selected options. The first
        // three are taken in the order of the reply; with fewer, the remaining fields stay unset,
        // and options after the third are dropped.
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
    // Copied, not moved, and read before the variants are, because the loop below moves the
    // strings out of this same first variant.
    if (node.variants && !node.variants->edges.empty())
        row.compareAtPrice = node.variants->edges.front().node.compareAtPrice;
    fill_metafields(row.metafields, node.metafields);
    // A search without variants still brings the first one for its compare-at price, so the node
    // alone does not tell whether variants were wanted. The row's list stays unset when they were
    // not, and is set but empty when the product's connection had none.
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

    // The same default and range as in search_shape, which divides the cost budget by this number.
    // If the two differed, the variants page size would be worked out for another sample than the
    // one read.
    const std::int64_t first = args.first ? std::clamp<std::int64_t>(*args.first, 1, 250) : 10;
    const bool want_variants = args.include_variants;
    const bool want_variant_metafields = want_variants && args.include_variant_metafields;
    log::info(kTarget, "POST search_products",
              {log::field("first", static_cast<long long>(first)), log::field("want_variants", want_variants),
               log::field("want_variant_metafields", want_variant_metafields)});

    // A query of spaces counts as no query and is sent as null. The trimmed text serves only this
    // test; a query with content is sent as it was given.
    const json::Value q = text::trim(args.query).empty() ? json::Value(nullptr) : json::Value(args.query);
    const SearchShape shape = search_shape(args);
    const std::string& query = shape.query;
    const std::int64_t each = shape.product_cost;
    auto key_list = [](const std::optional<std::vector<std::string>>& keys) {
        json::Value list = json::Value::array();
        if (keys)
            for (const auto& k : *keys) list.push_back(k);
        return list;
    };
    // These repeat the conditions under which search_shape declares pk and vk, so the variables
    // sent match the document's signature.
    const bool product_keys = args.product_metafield_keys && !args.product_metafield_keys->empty();
    const bool variant_keys =
        want_variant_metafields && args.variant_metafield_keys && !args.variant_metafield_keys->empty();

    std::vector<ProductRow> rows;
    rows.reserve(static_cast<std::size_t>(first));
    core::paging::PageWalk pages({static_cast<std::uint64_t>(first), "products for the rows asked"});
    // With 40 products asked at a cost of 60 and a limit of 1000, the requests ask for 16, 16 and
    // 8. Pages can also come shorter than asked, so the loop counts rows, not requests.
    while (static_cast<std::int64_t>(rows.size()) < first) {
        const std::int64_t left = first - static_cast<std::int64_t>(rows.size());
        auto data = client->execute_sized_typed<SearchData>([&](double limit) {
            // Worked out inside the callback because the limit is known only there. The smaller of
            // what fits and what is left is used, and the declared cost below follows from the
            // same n.
            const std::int64_t n = std::min(per_request(each, limit), left);
            json::Value variables = json::Value::object();
            variables["first"] = n;
            variables["q"] = q;
            variables["after"] = pages.cursor() ? json::Value(*pages.cursor()) : json::Value(nullptr);
            if (product_keys) variables["pk"] = key_list(args.product_metafield_keys);
            if (variant_keys) variables["vk"] = key_list(args.variant_metafield_keys);
            return core::graphql::Request{query, std::move(variables), static_cast<double>(kPageOverhead + n * each)};
        });
        if (!data) return std::unexpected(std::move(data.error()));
        auto& page = data->products;
        for (auto& edge : page.edges) {
            // A page longer than asked adds no row past `first`.
            if (static_cast<std::int64_t>(rows.size()) == first) break;
            // Must come before the next line, which moves the node and its id away.
            pages.item(edge.node.id);
            rows.push_back(build_product_row(std::move(edge.node), want_variants));
        }
        // An empty page or a full result ends the search before the page info is looked at, so a
        // fault in a cursor that is no longer needed cannot fail it.
        if (page.edges.empty() || static_cast<std::int64_t>(rows.size()) >= first) break;
        // A reply without page info is passed on as null for the page walk to judge. Its error
        // drops the rows read so far, so the caller gets the whole answer or none.
        auto more = pages.next(page.pageInfo ? &*page.pageInfo : nullptr);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
    }
    log::info(kTarget, "search_products returning rows", {log::field("count", rows.size())});
    return rows;
}

// ---- lookups -------------------------------------------------------------

namespace {

using core::graphql::Request;

// Logs the fault and builds the error with the offending JSON as its detail. The message is logged
// first because it is then moved into the error.
core::error::ShopifyError malformed_handle_reply(std::string message, const json::Value& where) {
    log::error(kTarget, "JSON parse error", {log::display("error", message)});
    return core::error::ShopifyError::Parse{std::move(message), json::write(where)};
}

// One product's answer: its gid when its handle is exactly the one asked;
// none for the store's "no such product" (null) or another handle.
std::expected<std::optional<std::string>, core::error::ShopifyError> handle_match(const json::Value& answer,
                                                                                 const std::string& handle) {
    if (answer.is_null()) return std::nullopt;
    const std::string* h = answer.is_object() ? text_member(answer, "handle") : nullptr;
    const std::string* id = answer.is_object() ? text_member(answer, "id") : nullptr;
    if (!h || !id) return std::unexpected(malformed_handle_reply("a product without a text `id` and `handle`", answer));
    if (*h != handle) return std::nullopt;
    return *id;
}

// Each alias costs 1: a Product object of scalars.
constexpr double kHandleCost = 1;

// The handles for the next request: no more than a batch, than are left, or than the limit pays
// for. The fit is at least 1, so with handles left the result is never 0 and the lookup loop
// advances.
std::size_t handles_within(double limit, std::size_t left) {
    const auto fit = static_cast<std::size_t>(std::max(1.0, std::floor(limit / kHandleCost)));
    return std::min({kHandleBatch, left, fit});
}

// The bulk path: every product's handle, matched against those still asked.
std::expected<void, core::error::AppError> read_handles_by_bulk(
    core::graphql::ShopifyClient& client, const core::read_choice::LookupOptions& options,
    std::unordered_map<std::string, std::optional<std::string>>& found, std::uint64_t store_products) {
    // Lines read are turned into a share of the handles asked: with 200 handles and 5000 of 20000
    // products read, the progress is 200 * 5000 / 20000 = 50.
    std::uint64_t lines = 0, roots = 0;
    const std::uint64_t total = found.size();
    auto report = [&](std::uint64_t n) {
        // The count comes both from the lines read here and from the bulk reader, so the larger is
        // kept and the progress does not run backwards.
        roots = std::max(roots, n);
        if (options.progress && store_products > 0)
            options.progress(total * std::min(roots, store_products) / store_products, total);
    };
    json::fast::Parser parser;
    // The asked handles the result has given: a handle is one product's.
    std::unordered_set<std::string> given;
    return options.bulk(
        client, std::string(kBulkHandlesQuery),
        [&](std::string_view text) -> std::expected<void, core::error::AppError> {
            auto line = json::parse(text, parser);
            if (!line || !line->is_object())
                return std::unexpected(core::error::AppError(malformed_handle_reply(
                    line ? "result line is not an object" : line.error().display(), json::Value(std::string(text)))));
            // Lines with a parent id are children of a product in a bulk result and have no handle
            // to match, so they are passed over before they are counted.
            if (member(*line, "__parentId")) return {};
            report(++lines);
            const std::string* h = text_member(*line, "handle");
            const std::string* id = text_member(*line, "id");
            if (!h || !id)
                return std::unexpected(core::error::AppError(
                    malformed_handle_reply("a product without a text `id` and `handle`", *line)));
            auto at = found.find(*h);
            // The bulk result covers products nobody asked for; their lines are counted for the
            // progress and otherwise ignored.
            if (at == found.end()) return {};
            // Repeats are tracked in a set of their own, not by whether an id is present, because
            // the first ordinary request may already have resolved this handle and that is no
            // repeat.
            if (!given.insert(*h).second)
                return std::unexpected(core::error::AppError(
                    malformed_handle_reply("the handle " + *h + " is listed twice", *line)));
            // An id from the earlier request stands. A handle that request answered with null can
            // still be filled from the bulk result.
            if (!at->second) at->second = *id;
            return {};
        },
        report);
}

}  // namespace

// Asks for count handles from position first, which must lie within the list, with count at least
// 1 for a valid document. Two handles give the aliases h0 and h1, each with a variable of the same
// name, at a cost of 2. The numbering starts at 0 in each request, so the reader adds its own
// offset to get back to the handle.
Request build_handle_request(const std::vector<std::string>& handles, std::size_t first, std::size_t count) {
    Request r{{}, json::Value::object(), 0};
    std::string declarations, selections;
    for (std::size_t k = 0; k < count; ++k) {
        const std::string key = "h" + std::to_string(k);
        if (k) declarations += ", ";
        declarations += "$" + key + ": ProductIdentifierInput!";
        selections += key + ": productByIdentifier(identifier: $" + key + ") { id handle } ";
        // Handles travel as variables, so quotes or braces in one need no escaping and cannot
        // change the document.
        r.variables[key] = {{"handle", handles[first + k]}};
        r.cost += kHandleCost;
    }
    r.query = "query ProductsByHandle(" + declarations + ") { " + selections + "}";
    return r;
}

// Answers one row for each handle given, in the same order and with repeats kept, though a
// repeated handle is asked only once. It starts with ordinary requests unless a bulk read is
// demanded, and weighs the two once, after the first reply.
std::expected<std::vector<HandleResolution>, core::error::AppError> resolve_product_handles(
    std::string_view domain, std::string token, const std::vector<std::string>& handles, const http::Routing& routing,
    const core::read_choice::LookupOptions& options, core::read_choice::LookupStats* stats) {
    auto client = core::graphql::ShopifyClient::create(domain, std::move(token), routing, options.pacer);
    if (!client) return std::unexpected(std::move(client.error()));

    // Each handle asked once; the empty handle belongs to no product.
    std::vector<std::string> asked;
    std::unordered_map<std::string, std::optional<std::string>> found;
    for (const auto& h : handles)
        if (!h.empty() && found.emplace(h, std::nullopt).second) asked.push_back(h);

    core::pacing::Clock& clock = client->pacer().clock();
    // A forced bulk read skips the request loop altogether. The store's product count then stays
    // 0, and read_handles_by_bulk reports no partial progress because it has nothing to scale by.
    bool by_bulk = options.bulk && options.always_bulk && !asked.empty();
    std::uint64_t store_products = 0;
    for (std::size_t next = 0; !by_bulk && next < asked.size();) {
        std::size_t count = 0;
        const auto started = clock.now();
        auto data = client->execute_sized([&](double limit) {
            // Set by the callback, so after the call count holds the size of the request that was
            // built, and the loop below reads as many aliases as that request had.
            count = handles_within(limit, asked.size() - next);
            return build_handle_request(asked, next, count);
        });
        if (!data) {
            log::info(kTarget, "product handle resolve failed",
                      {log::field("handle", asked[next]), log::field("count", count),
                       log::display("error", data.error().display())});
            return std::unexpected(std::move(data.error()));
        }
        const double took = core::pacing::Seconds(clock.now() - started).count();
        for (std::size_t k = 0; k < count; ++k) {
            // Null is the store's "no such product"; only a missing key is a fault.
            const std::string key = "h" + std::to_string(k);
            // The alias gives the position in this batch, and next + k the handle it stands for;
            // next must therefore not advance until the answers are read.
            const json::Value* answer = member(*data, key);
            if (!answer) return std::unexpected(malformed_handle_reply("missing field `" + key + "`", *data));
            auto gid = handle_match(*answer, asked[next + k]);
            if (!gid) return std::unexpected(std::move(gid.error()));
            found[asked[next + k]] = std::move(*gid);
        }
        const bool first = next == 0;
        next += count;
        if (options.progress) options.progress(next, asked.size());
        // Weighed only after the first request, which supplies a measured time, and only if
        // handles are left. A lookup that fits in one request never pays for the comparison.
        if (first && options.bulk && next < asked.size()) {
            const std::size_t per = handles_within(client->request_limit(), kHandleBatch);
            // The remaining requests are rounded up: 120 handles at 50 a request are (120 + 49) /
            // 50 = 3.
            const std::size_t left = asked.size() - next;
            auto sooner = core::read_choice::bulk_is_sooner(
                *client,
                core::read_choice::seconds_by_requests(*client, static_cast<double>(left) * kHandleCost,
                                                 (left + per - 1) / per, took),
                kTarget);
            if (!sooner) return std::unexpected(std::move(sooner.error()));
            // An empty answer means going on with requests. A value means bulk is sooner, and is
            // the store's product count, which scales the progress of that read.
            if (*sooner) {
                store_products = **sooner;
                by_bulk = true;
            }
        }
    }
    if (by_bulk) {
        core::read_choice::notice_bulk(options);
        auto done = read_handles_by_bulk(*client, options, found, store_products);
        if (!done) return std::unexpected(std::move(done.error()));
    }

    std::vector<HandleResolution> out;
    out.reserve(handles.size());
    std::size_t resolved = 0;
    for (const auto& h : handles) {
        // The empty handle was never put in the map, so it comes back here as a row without an id,
        // like a handle that no product has.
        auto at = found.find(h);
        std::optional<std::string> gid = at == found.end() ? std::nullopt : at->second;
        if (gid) ++resolved;
        out.push_back({h, std::move(gid)});
    }
    const auto& paced = client->pacing_stats();
    // Filled only on success; an earlier return leaves the caller's stats as they were.
    if (stats) *stats = {paced.requests, paced.throttled, by_bulk ? 1u : 0u, paced.waited.count()};
    // Brings the progress to its end after a bulk read too, whose own reports may stop short of
    // the total or be absent.
    if (options.progress) options.progress(asked.size(), asked.size());
    log::info(kTarget, "resolved product handles",
              {log::field("resolved", resolved), log::field("total", out.size()),
               log::field("requests", paced.requests), log::field("bulk", by_bulk)});
    return out;
}

// Answers one row for each variant id in the order given, repeats included. A failed chunk fails
// the whole lookup and drops the rows gathered before it.
std::expected<std::vector<VariantProduct>, core::error::AppError> resolve_variant_products(
    std::string_view domain, std::string token, const std::vector<std::string>& variant_gids,
    const http::Routing& routing, const core::progress::Report& progress) {
    auto client = core::graphql::ShopifyClient::create(domain, std::move(token), routing);
    if (!client) return std::unexpected(std::move(client.error()));

    std::vector<VariantProduct> out;
    out.reserve(variant_gids.size());
    std::size_t resolved = 0;
    for (std::size_t start = 0; start < variant_gids.size();) {
        // Each id costs its variant and its product: 2 points.
        std::size_t end = start;
        auto data = client->execute_sized([&](double limit) {
            // One point for the request and two for each id: a limit of 101 pays for (101 - 1) / 2
            // = 50 ids. At least one id is sent even under a lower limit, so start moves forward
            // each round.
            const auto fit = static_cast<std::size_t>(std::max(1.0, std::floor((limit - 1) / 2)));
            end = std::min({variant_gids.size(), start + kVariantBatch, start + fit});
            json::Value ids = json::Value::array();
            for (std::size_t i = start; i < end; ++i) ids.push_back(variant_gids[i]);
            json::Value variables = json::Value::object();
            variables["ids"] = std::move(ids);
            return Request{std::string(kVariantProductsQuery), std::move(variables),
                           1 + 2 * static_cast<double>(end - start)};
        });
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
            // A list that is absent or shorter than asked leaves the unmatched ids without a
            // product but still gives them a row, so the output keeps its length and order.
            if (nodes && nodes->is_array() && k < nodes->size()) {
                const json::Value* product = member((*nodes)[k], "product");
                if (const std::string* id = product ? text_member(*product, "id") : nullptr) product_id = *id;
            }
            if (product_id) ++resolved;
            out.push_back({variant_gids[i], std::move(product_id)});
        }
        start = end;
        if (progress) progress(start, variant_gids.size());
    }
    log::info(kTarget, "resolved variant \xE2\x86\x92 product ids",
              {log::field("resolved", resolved), log::field("total", out.size())});
    return out;
}

std::expected<std::uint64_t, core::error::AppError> count_products(std::string_view domain, std::string token,
                                                                   std::string_view query,
                                                                   const http::Routing& routing) {
    auto client = core::graphql::ShopifyClient::create(domain, std::move(token), routing);
    if (!client) return std::unexpected(std::move(client.error()));
    // A blank query becomes no filter, as in search_products, so the count is taken without a
    // search.
    const auto search = text::trim(query).empty() ? std::nullopt : std::optional<std::string>(query);
    auto n = core::read_choice::store_count(*client, "productsCount", kTarget, search);
    if (!n) return std::unexpected(std::move(n.error()));
    return static_cast<std::uint64_t>(*n);
}

// ---- command wrappers ----------------------------------------------------

core::call::Answer search_products_call(core::call::Call& c) {
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    auto query = c.arg<std::string>("query");
    auto first = c.arg<std::optional<std::int64_t>>("first");
    auto variants = c.arg<std::optional<bool>>("includeVariants");
    auto variant_metafields = c.arg<std::optional<bool>>("includeVariantMetafields");
    auto product_keys = c.arg<std::optional<std::vector<std::string>>>("productMetafieldKeys");
    auto variant_keys = c.arg<std::optional<std::vector<std::string>>>("variantMetafieldKeys");
    auto progress_id = c.arg<std::optional<std::string>>("progressId");
    // The arguments are read first and checked together; none may be dereferenced before this
    // test.
    if (c.rejected()) return c.rejection();
    // Opened before the arguments are moved out below, since it reads the query and the token's
    // size. The token itself is not logged, only its length.
    auto span = c.span({log::field("domain", *domain), log::field("query", *query),
                        log::field("token_len", token->size()), log::display("q", *query)});
    // Nothing to count: the page asks it only whether the read waits on the store's bucket.
    core::progress::Scope progress(*c.services().progress, *progress_id,
                                   core::graphql::store_pacer(*domain, c.services().routing));
    SearchArgs args{std::move(*query), *first, variants->value_or(false), variant_metafields->value_or(false),
                    std::move(*product_keys), std::move(*variant_keys)};
    return core::call::answer(search_products(*domain, std::move(*token), args, c.services().routing));
}

core::call::Answer count_products_call(core::call::Call& c) {
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    auto query = c.arg<std::string>("query");
    if (c.rejected()) return c.rejection();
    auto span = c.span({log::field("domain", *domain), log::field("token_len", token->size()), log::display("q", *query)});
    return core::call::answer(count_products(*domain, std::move(*token), *query, c.services().routing));
}

// The caller supplies the bulk and pacing choices; this adds only the progress callbacks. The same
// pacer option goes to the progress scope and to the client, so the scope watches the pacer that
// the requests wait on.
core::call::Answer resolve_product_handles_call(core::call::Call& c, const core::read_choice::LookupOptions& options) {
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    auto handles = c.arg<std::vector<std::string>>("handles");
    auto progress_id = c.arg<std::optional<std::string>>("progressId");
    if (c.rejected()) return c.rejection();
    auto span = c.span({log::field("domain", *domain), log::display("handles", text::quoted_list(*handles)),
                        log::field("token_len", token->size()), log::field("count", handles->size())});
    core::progress::Scope progress(*c.services().progress, *progress_id,
                                   core::graphql::store_pacer(*domain, c.services().routing, options.pacer));
    // A copy, because the options are shared and const. The callbacks put in it come from the
    // progress scope above, which stays alive until the lookup has returned.
    core::read_choice::LookupOptions with_progress = options;
    with_progress.progress = progress.report();
    with_progress.bulk_notice = progress.bulk_notice();
    return core::call::answer(
        resolve_product_handles(*domain, std::move(*token), *handles, c.services().routing, with_progress));
}

core::call::Answer resolve_variant_products_call(core::call::Call& c) {
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    auto ids = c.arg<std::vector<std::string>>("variantGids");
    auto progress_id = c.arg<std::optional<std::string>>("progressId");
    if (c.rejected()) return c.rejection();
    auto span = c.span({log::field("domain", *domain), log::display("variant_gids", text::quoted_list(*ids)),
                        log::field("token_len", token->size()), log::field("count", ids->size())});
    // Named so that it lives until the return below is evaluated; the report handed to the lookup
    // comes from it.
    core::progress::Scope progress(*c.services().progress, *progress_id,
                                   core::graphql::store_pacer(*domain, c.services().routing));
    return core::call::answer(
        resolve_variant_products(*domain, std::move(*token), *ids, c.services().routing, progress.report()));
}

}  // namespace quillnest::catalogue::products
