#include "catalogue/live_products.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "core/paging.hpp"
#include "json/fast.hpp"
#include "json/member.hpp"
#include "json/reader.hpp"
#include "log/log.hpp"
#include "text/text.hpp"

namespace quillnest::catalogue::live_products {

namespace {

using core::error::ShopifyError;
using core::graphql::ShopifyClient;

constexpr std::string_view kTarget = "quillnest_lib::commands::live_products";
constexpr std::string_view kProductPrefix = "gid://shopify/Product/";
constexpr std::size_t kMaxAliases = 250;
constexpr std::int64_t kMaxPage = 250;
// The first page of a product whose file records no count.
constexpr std::int64_t kUnknownCountPage = 25;
// The next page of a product that has more variants than its file records.
constexpr std::int64_t kStalePage = 50;
// What every product and variant read selects, for the checks of their own.
constexpr std::string_view kProductBase = "id handle title";
constexpr std::string_view kVariantBase = "id sku barcode selectedOptions { name value }";
constexpr std::array<std::string_view, 3> kProductBaseFields{"id", "handle", "title"};
constexpr std::array<std::string_view, 4> kVariantBaseFields{"id", "sku", "barcode", "selectedOptions { name value }"};

// The fields read beyond the base, and what they cost.
struct Reading {
    bool records = false;  // an exportRecord for each product
    export_fields::Selections extra;
};

// Requested cost as the platform counts it: the product object 1 and its
// export fields, and, with variants, their connection 2, each variant 1
// plus 1 for its option list and its export fields, and pageInfo 1.
double item_cost(std::optional<std::int64_t> page, const Reading& reading) {
    return 1 + reading.extra.product_cost +
           (page ? 3 + (2 + reading.extra.variant_cost) * static_cast<double>(*page) : 0);
}

// One product's part of a request: its first answer (with handle and
// title), or a later page of its variants.
struct Item {
    std::size_t slot;
    std::optional<std::int64_t> page;  // variants asked, this many
    std::optional<std::string> after;  // a later page
};

struct Slot {
    const LiveProductRequest* request;
    std::optional<LiveProduct> product;
    core::paging::PageWalk variant_pages{{kMaxVariants, "variants for one product"}};
    // The export record while its variants are still being read.
    json::Value record;
    // Handed to the sink: read to its end, or known absent.
    bool handed = false;
};

// Hands a slot's product (none: the store does not have it) to the sink,
// once, and keeps nothing of it.
void hand(std::vector<Slot>& slots, std::size_t at, const ProductSink& sink) {
    Slot& slot = slots[at];
    if (slot.handed) return;
    slot.handed = true;
    slot.record = json::Value();
    sink(at, std::exchange(slot.product, std::nullopt));
}

// The record as JSON text, once its last variant is in.
void finish_record(Slot& slot, const Reading& reading) {
    if (!reading.records || !slot.product || slot.record.is_null()) return;
    slot.product->exportRecord = json::write(slot.record);
    slot.record = json::Value();
}

// A child of the record, under the member its type names, as the export's
// re-nesting files it.
void add_child(json::Value& record, std::string_view type, json::Value child) {
    json::Value& children = record["_children"];
    if (!children.is_object()) children = json::Value::object();
    json::Value& list = children[std::string(type)];
    if (!list.is_array()) list = json::Value::array();
    list.push_back(std::move(child));
}

ShopifyError malformed(std::string message, const json::Value& where) {
    log::error(kTarget, "malformed store reply", {log::display("error", message)});
    return ShopifyError::Parse{std::move(message), json::write(where)};
}

std::int64_t first_page(const LiveProductRequest& r) {
    if (!r.variantsCount) return kUnknownCountPage;
    return std::min(*r.variantsCount, kMaxPage);
}

// The refusal of a selection that one product alone, at its smallest page,
// makes cost more than the store answers in one request; none when it fits.
std::optional<std::string> past_request_limit(const std::vector<Item>& items, const Reading& reading, double limit) {
    double least = 0;
    for (const Item& item : items) least = std::max(least, item_cost(item.page ? std::optional<std::int64_t>(1) : std::nullopt, reading));
    return core::read_choice::past_request_limit(least, limit, "product");
}

// The items [begin, end) that fit one request of at most `limit` points.
std::size_t pack(const std::vector<Item>& items, std::size_t begin, double limit, const Reading& reading) {
    double cost = 0;
    std::size_t end = begin;
    while (end < items.size() && end - begin < kMaxAliases) {
        const double c = item_cost(items[end].page, reading);
        if (end > begin && cost + c > limit) break;
        cost += c;
        ++end;
    }
    return end;
}

using core::graphql::Request;

Request build_request(const std::vector<Item>& items, std::size_t begin, std::size_t end,
                      const std::vector<Slot>& slots, const Reading& reading) {
    Request r{{}, json::Value::object(), 0};
    std::string declarations, selections;
    for (std::size_t i = begin; i < end; ++i) {
        const Item& item = items[i];
        const std::string k = std::to_string(i - begin);
        if (!declarations.empty()) declarations += ", ";
        declarations += "$id" + k + ": ID!";
        r.variables["id" + k] = slots[item.slot].request->id;
        selections += "p" + k + ": product(id: $id" + k + ") { ";
        if (!item.after) {
            selections.append(kProductBase).append(" ");
            if (!reading.extra.product.empty()) selections.append(reading.extra.product).append(" ");
        }
        if (item.page) {
            selections += "variants(first: " + std::to_string(*item.page);
            if (item.after) {
                declarations += ", $c" + k + ": String!";
                r.variables["c" + k] = *item.after;
                selections += ", after: $c" + k;
            }
            selections.append(") { nodes { ").append(kVariantBase).append(" ");
            if (!reading.extra.variant.empty()) selections.append(reading.extra.variant).append(" ");
            selections += "} pageInfo { hasNextPage endCursor } } ";
        }
        selections += "} ";
        r.cost += item_cost(item.page, reading);
    }
    r.query = "query LiveProducts(" + declarations + ") { " + selections + "}";
    return r;
}

std::expected<std::optional<std::string>, ShopifyError> optional_text(const json::Value& node, const char* key) {
    auto it = node.find(key);
    if (it == node.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return std::unexpected(malformed(std::string("variant `") + key + "` is not a text", node));
    return it->get<std::string>();
}

std::expected<LiveVariant, ShopifyError> read_variant(const json::Value& node) {
    const std::string* id = node.is_object() ? json::text_member(node, "id") : nullptr;
    if (!id) return std::unexpected(malformed("variant without a text `id`", node));
    LiveVariant v{*id, std::nullopt, std::nullopt, {}};
    auto sku = optional_text(node, "sku");
    if (!sku) return std::unexpected(std::move(sku.error()));
    auto barcode = optional_text(node, "barcode");
    if (!barcode) return std::unexpected(std::move(barcode.error()));
    v.sku = std::move(*sku);
    v.barcode = std::move(*barcode);
    auto options = node.find("selectedOptions");
    if (options == node.end() || !options->is_array())
        return std::unexpected(malformed("variant `selectedOptions` is not a list", node));
    for (const auto& o : *options) {
        const std::string* name = o.is_object() ? json::text_member(o, "name") : nullptr;
        const std::string* value = o.is_object() ? json::text_member(o, "value") : nullptr;
        if (!name || !value) return std::unexpected(malformed("selected option without a text name and value", node));
        v.selectedOptions.push_back({*name, *value});
    }
    return v;
}

// Reads one product's answer into its slot; a later page of variants, when
// there is one, comes back as the item that asks for it.
std::expected<std::optional<Item>, ShopifyError> read_item(const Item& item, const json::Value& answer, Slot& slot,
                                                           const Reading& reading) {
    if (answer.is_null()) {
        // Unknown to the store; a product gone between two of its pages is too.
        slot.product.reset();
        slot.record = json::Value();
        return std::nullopt;
    }
    if (!answer.is_object()) return std::unexpected(malformed("product answer is not an object", answer));
    if (!item.after) {
        const std::string* id = json::text_member(answer, "id");
        const std::string* handle = json::text_member(answer, "handle");
        const std::string* title = json::text_member(answer, "title");
        if (!id || !handle || !title)
            return std::unexpected(malformed("product without a text `id`, `handle` and `title`", answer));
        if (*id != slot.request->id) return std::unexpected(malformed("product answered under another id", answer));
        slot.product = LiveProduct{*id, *handle, *title, std::nullopt, std::nullopt};
        if (item.page) slot.product->variants.emplace();
        if (reading.records) {
            slot.record = answer;
            slot.record.erase("variants");
        }
    }
    if (!item.page || !slot.product) {
        finish_record(slot, reading);
        return std::nullopt;
    }
    auto variants = core::graphql::asked_field(answer, "variants");
    if (!variants) return std::unexpected(std::move(variants.error()));
    auto nodes = core::graphql::asked_field(**variants, "nodes");
    if (!nodes) return std::unexpected(std::move(nodes.error()));
    if (!(*nodes)->is_array()) return std::unexpected(malformed("variant `nodes` is not a list", **variants));
    auto& list = *slot.product->variants;
    for (const auto& node : **nodes) {
        auto v = read_variant(node);
        if (!v) return std::unexpected(std::move(v.error()));
        slot.variant_pages.item(v->id);
        list.push_back(std::move(*v));
        if (reading.records) add_child(slot.record, "ProductVariant", node);
    }
    slot.variant_pages.asked(static_cast<std::uint64_t>(*item.page));
    auto more = slot.variant_pages.next(json::member(**variants, "pageInfo"));
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) {
        finish_record(slot, reading);
        return std::nullopt;
    }
    // The file's count tells how many are left; past it (variants added
    // since the export) a middling page, then full ones.
    const std::int64_t got = static_cast<std::int64_t>(list.size());
    const std::int64_t left = slot.request->variantsCount ? *slot.request->variantsCount - got : 0;
    const std::int64_t page = left > 0 ? std::min(left, kMaxPage) : item.after ? kMaxPage : kStalePage;
    return Item{item.slot, page, *slot.variant_pages.cursor()};
}

// ---- the bulk path ---------------------------------------------------------

// The top-level texts a result line is sorted by, before any of it is kept.
struct LineKeys {
    std::optional<std::string_view> id, parent, type_name, handle, title;
    bool id_not_text = false;  // an `id` that is there but no text
};

std::optional<std::string_view>* key_slot(LineKeys& k, std::string_view name) {
    if (name == "id") return &k.id;
    if (name == "__parentId") return &k.parent;
    if (name == "__typename") return &k.type_name;
    if (name == "handle") return &k.handle;
    if (name == "title") return &k.title;
    return nullptr;
}

// A repeated key keeps its last value, as the reader's tree does.
LineKeys keys_of(const json::fast::Node& object) {
    LineKeys k;
    for (json::fast::Node key = object.first(); !object.ends(key);) {
        const json::fast::Node value = key.next();
        if (auto* slot = key_slot(k, key.string())) {
            const bool text = value.kind() == json::fast::Node::Kind::String;
            *slot = text ? std::optional(value.string()) : std::nullopt;
            if (slot == &k.id) k.id_not_text = !text;
        }
        key = value.next();
    }
    return k;
}
LineKeys keys_of(const json::Value& object) {
    LineKeys k;
    for (const char* name : {"id", "__parentId", "__typename", "handle", "title"})
        if (const std::string* t = json::text_member(object, name)) *key_slot(k, name) = *t;
    k.id_not_text = !k.id && json::member(object, "id") != nullptr;
    return k;
}

// The type a child line is filed under: its __typename, else the type word
// of its gid, as the export's re-nesting names it.
std::string_view child_type(const LineKeys& k) {
    if (k.type_name) return *k.type_name;
    constexpr std::string_view kGid = "gid://shopify/";
    if (k.id && k.id->starts_with(kGid)) {
        const std::string_view rest = k.id->substr(kGid.size());
        const std::string_view word = rest.substr(0, rest.find('/'));
        if (!word.empty()) return word;
    }
    return "child";
}

core::error::AppError malformed_line(std::string message, std::string_view text) {
    return core::error::AppError(malformed(std::move(message), json::Value(std::string(text))));
}

// Reads the lines of a grouped result: a product's children follow it, so
// its record is complete when the next product line comes. Only the lines
// of asked products are made into trees and kept; the others are read on
// the parser's tape and dropped, each product's variants counted up to the
// platform's limit.
class BulkReader {
public:
    BulkReader(const std::unordered_map<std::string, std::size_t>& index, std::vector<Slot>& slots,
               const Reading& reading, const ProductSink& sink)
        : index(index), slots(slots), reading(reading), sink(sink) {}

    std::expected<void, core::error::AppError> line(std::string_view text) {
        std::optional<json::Value> tree;
        std::optional<json::fast::Node> node = parser.parse(text);
        if (!node) {
            auto strict = json::parse(text);
            if (!strict) return std::unexpected(malformed_line(strict.error().display(), text));
            tree = std::move(*strict);
        }
        const bool object = tree ? tree->is_object() : node->kind() == json::fast::Node::Kind::Object;
        if (!object) return std::unexpected(malformed_line("result line is not an object", text));
        const LineKeys keys = tree ? keys_of(*tree) : keys_of(*node);
        // The whole line as a tree, for a line that is kept.
        auto whole = [&]() -> std::expected<json::Value, core::error::AppError> {
            if (tree) return std::move(*tree);
            json::Value v;
            if (json::fast::to_value(*node, v, json::Reader::kMaxDepth)) return v;
            auto strict = json::parse(text);
            if (!strict) return std::unexpected(malformed_line(strict.error().display(), text));
            return std::move(*strict);
        };
        if (keys.parent) return child(keys, text, whole);
        finish();
        if (!keys.id || !keys.handle || !keys.title)
            return std::unexpected(malformed_line("product without a text `id`, `handle` and `title`", text));
        root.assign(*keys.id);
        variants = 0;
        auto at = index.find(root);
        if (at == index.end()) return {};
        Slot& slot = slots[at->second];
        if (slot.product || slot.handed)
            return std::unexpected(malformed_line("product " + root + " is listed twice", text));
        auto line = whole();
        if (!line) return std::unexpected(std::move(line.error()));
        slot.product = LiveProduct{root, std::string(*keys.handle), std::string(*keys.title), std::nullopt, std::nullopt};
        if (slot.request->variants) slot.product->variants.emplace();
        if (reading.records) slot.record = std::move(*line);
        pending = at->second;
        return {};
    }
    // The last product's lines are all in: it is handed on.
    void finish() {
        if (pending) {
            finish_record(slots[*pending], reading);
            hand(slots, *pending, sink);
        }
        pending.reset();
    }

private:
    const std::unordered_map<std::string, std::size_t>& index;
    std::vector<Slot>& slots;
    const Reading& reading;
    const ProductSink& sink;
    json::fast::Parser parser;
    std::string root;                    // the id of the last product line
    std::optional<std::size_t> pending;  // its slot, when it was asked
    std::int64_t variants = 0;           // its variant lines so far

    template <class Whole>
    std::expected<void, core::error::AppError> child(const LineKeys& keys, std::string_view text, Whole& whole) {
        if (*keys.parent != root) {
            if (!index.contains(std::string(*keys.parent))) return {};
            return std::unexpected(malformed_line("a line under product " + std::string(*keys.parent) +
                                                  " does not follow that product", text));
        }
        // Its type cannot be told from such an id: read as some other child, a variant would go unseen.
        Slot* slot = pending ? &slots[*pending] : nullptr;
        if (slot && keys.id_not_text)
            return std::unexpected(malformed_line("a line under product " + root + " without a text `id`", text));
        const std::string_view type = child_type(keys);
        const bool variant = type == "ProductVariant";
        if (variant && ++variants > kMaxVariants)
            return std::unexpected(malformed_line("product " + root + " has more than 2,048 variants", text));
        if (!slot || (variant ? !slot->product->variants : !reading.records)) return {};
        auto line = whole();
        if (!line) return std::unexpected(std::move(line.error()));
        if (variant) {
            auto v = read_variant(*line);
            if (!v) return std::unexpected(core::error::AppError(std::move(v.error())));
            slot->product->variants->push_back(std::move(*v));
        }
        if (reading.records && !slot->record.is_null()) add_child(slot->record, std::string(type), std::move(*line));
        return {};
    }
};

// The bulk query of the store's products with the fields asked; with a
// search text, of the products it matches.
std::string bulk_query(bool variants, const Reading& reading, const std::optional<std::string>& search) {
    std::string q = "{ products";
    if (search) q.append("(query: ").append(json::quote(*search)).append(")");
    q.append(" { edges { node { ");
    q.append(kProductBase).append(" ");
    if (!reading.extra.product.empty()) q.append(reading.extra.product).append(" ");
    if (variants) {
        q.append("variants { edges { node { ").append(kVariantBase).append(" ");
        if (!reading.extra.variant.empty()) q.append(reading.extra.variant).append(" ");
        q.append("} } } ");
    }
    q.append("} } } }");
    return q;
}

// How the rest is read by bulk query: of the whole store or of the ranges
// of the ids not read yet, and how many products that query reads (for
// progress; 0 when not known).
struct BulkPlan {
    std::optional<std::string> search;
    std::uint64_t products = 0;
};

// The product numbers of the slots not read yet; none when one of them has
// no number a search can name.
std::optional<std::vector<std::uint64_t>> unread_numbers(const std::vector<Slot>& slots) {
    std::vector<std::uint64_t> out;
    for (const Slot& s : slots) {
        if (s.handed) continue;
        const std::string_view digits = std::string_view(s.request->id).substr(kProductPrefix.size());
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        out.push_back(n);
    }
    return out;
}

// The way the rest is read sooner, with what it takes by requests (none:
// not known), asking the store how many products it has and how many are in
// the ranges of the ids left (a point each). None: by requests.
std::expected<std::optional<BulkPlan>, ShopifyError> choose_bulk(ShopifyClient& client, const std::vector<Slot>& slots,
                                                                 std::optional<double> requests_seconds) {
    namespace rc = core::read_choice;
    if (!requests_seconds || *requests_seconds <= rc::kBulkStartSeconds) return std::nullopt;
    std::optional<std::string> search;
    rc::Sizes sizes{requests_seconds, 0, std::nullopt};
    if (auto numbers = unread_numbers(slots)) {
        search = rc::id_search(rc::id_ranges(std::move(*numbers)));
        auto in_ranges = rc::store_count(client, "productsCount", kTarget, search);
        if (!in_ranges) return std::unexpected(std::move(in_ranges.error()));
        sizes.filtered_products = *in_ranges;
    }
    auto store = rc::store_count(client, "productsCount", kTarget);
    if (!store) return std::unexpected(std::move(store.error()));
    sizes.store_products = *store;
    const rc::Way way = rc::choose_way(sizes);
    log::info(kTarget, "requests or bulk",
              {log::field("requests_s", static_cast<long long>(std::min(*requests_seconds, 1e15))),
               log::field("store", static_cast<long long>(sizes.store_products)),
               log::field("in_ranges", static_cast<long long>(sizes.filtered_products.value_or(-1))),
               log::display("way", way == rc::Way::requests          ? "requests"
                                   : way == rc::Way::filtered_bulk ? "filtered bulk"
                                                                   : "whole-store bulk")});
    if (way == rc::Way::requests) return std::nullopt;
    if (way == rc::Way::filtered_bulk)
        return BulkPlan{std::move(search), static_cast<std::uint64_t>(*sizes.filtered_products)};
    return BulkPlan{std::nullopt, static_cast<std::uint64_t>(sizes.store_products)};
}

std::expected<void, core::error::AppError> read_by_bulk(ShopifyClient& client, std::vector<Slot>& slots,
                                                        const LookupOptions& options, const BulkPlan& plan,
                                                        const Reading& reading, const ProductSink& sink) {
    const std::uint64_t store_products = plan.products;
    std::unordered_map<std::string, std::size_t> index;
    bool variants = false;
    // What requests have read to its end stays; a product still between its pages is read again.
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].handed) continue;
        slots[i].product.reset();
        slots[i].record = json::Value();
        index.emplace(slots[i].request->id, i);
        variants = variants || slots[i].request->variants;
    }
    // Progress: the share of the store's products read so far.
    std::uint64_t roots = 0, lines = 0;
    auto report = [&](std::uint64_t n) {
        roots = std::max(roots, n);
        if (options.progress && store_products > 0)
            options.progress(slots.size() * std::min<std::uint64_t>(roots, store_products) / store_products, slots.size());
    };
    BulkReader reader(index, slots, reading, sink);
    auto done = options.bulk(
        client, bulk_query(variants, reading, plan.search),
        [&](std::string_view line) {
            if (line.find("\"__parentId\"") == std::string_view::npos) report(++lines);
            return reader.line(line);
        },
        report);
    if (!done) return done;
    reader.finish();
    // Every product asked that the result does not list is known absent.
    for (std::size_t i = 0; i < slots.size(); ++i) hand(slots, i, sink);
    return done;
}

// What the items from `next` on take by requests; none while the store has
// given no figures.
std::optional<double> requests_seconds(ShopifyClient& client, const std::vector<Item>& items, std::size_t next,
                                       double seconds_per_request, const Reading& reading) {
    const double limit = client.request_limit();
    double cost = 0;
    std::size_t requests = 0;
    for (std::size_t at = next; at < items.size(); at = pack(items, at, limit, reading)) {
        ++requests;
        for (std::size_t i = at, end = pack(items, at, limit, reading); i < end; ++i)
            cost += item_cost(items[i].page, reading);
    }
    return core::read_choice::seconds_by_requests(client, cost, requests, seconds_per_request);
}

}  // namespace

std::expected<void, core::error::AppError> read_live_products_each(
    std::string_view domain, std::string token, const std::vector<LiveProductRequest>& products,
    const ProductSink& sink, const http::Routing& routing, const LookupOptions& options, LookupStats* stats,
    const std::optional<std::vector<std::string>>& columns) {
    for (const auto& p : products)
        if (p.variantsCount && (*p.variantsCount < 1 || *p.variantsCount > kMaxVariants))
            return std::unexpected(core::error::AppError::message(
                "variantsCount " + std::to_string(*p.variantsCount) + " of " + p.id +
                " is out of range: a product has 1 to 2,048 variants"));
    auto client = ShopifyClient::create(domain, std::move(token), routing, options.pacer);
    if (!client) return std::unexpected(std::move(client.error()));
    Reading reading;
    if (columns) {
        // One query cannot select both: refused as the export refuses them, before anything is asked.
        if (options.metafield_alias_clash)
            if (auto clash = options.metafield_alias_clash(*columns))
                return std::unexpected(core::error::AppError::message(std::move(*clash)));
        reading.records = true;
        reading.extra = export_fields::export_selections(*columns, options.metafield_alias, kProductBaseFields,
                                                         kVariantBaseFields);
        // The export's re-nesting leaves a default variant's option cells empty.
        if (!reading.extra.product.empty()) reading.extra.product.insert(0, " ");
        reading.extra.product.insert(0, "hasOnlyDefaultVariant");
    }

    // One slot per distinct product gid, in the order first asked; an id
    // asked twice wants its variants when either asks.
    std::vector<Slot> slots;
    std::vector<LiveProductRequest> merged;
    merged.reserve(products.size());
    std::unordered_map<std::string_view, std::size_t> seen;
    for (const auto& p : products) {
        if (!p.id.starts_with(kProductPrefix)) continue;
        auto [at, fresh] = seen.emplace(p.id, merged.size());
        if (fresh) {
            merged.push_back(p);
            continue;
        }
        auto& m = merged[at->second];
        m.variants = m.variants || p.variants;
        if (p.variantsCount && (!m.variantsCount || *p.variantsCount > *m.variantsCount)) m.variantsCount = p.variantsCount;
    }
    slots.reserve(merged.size());
    std::vector<Item> items;
    items.reserve(merged.size());
    for (const auto& m : merged) {
        items.push_back({slots.size(), m.variants ? std::optional(first_page(m)) : std::nullopt, std::nullopt});
        slots.push_back({&m, std::nullopt, core::paging::PageWalk({kMaxVariants, "variants for one product"}), json::Value()});
    }

    core::pacing::Clock& clock = client->pacer().clock();
    std::optional<BulkPlan> bulk_plan;
    if (options.bulk && options.always_bulk && !items.empty()) bulk_plan.emplace();
    // The store would refuse every request for its cost; the bulk query has no such limit.
    if (!bulk_plan)
        if (auto refusal = past_request_limit(items, reading, client->request_limit())) {
            if (!options.bulk) return std::unexpected(core::error::AppError::message(std::move(*refusal)));
            log::info(kTarget, "one product's selection is past the request limit; reading by bulk query",
                      {log::display("reason", *refusal)});
            auto plan = choose_bulk(*client, slots, std::numeric_limits<double>::infinity());
            if (!plan) return std::unexpected(std::move(plan.error()));
            bulk_plan = plan->value_or(BulkPlan{});
        }
    std::size_t read = 0;
    for (std::size_t next = 0; !bulk_plan && next < items.size();) {
        // Sized to what the bucket holds: a smaller bucket, fewer products.
        std::size_t end = next;
        const auto started = clock.now();
        auto data = client->execute_sized([&](double limit) {
            end = pack(items, next, limit, reading);
            return build_request(items, next, end, slots, reading);
        });
        if (!data) return std::unexpected(std::move(data.error()));
        const double took = core::pacing::Seconds(clock.now() - started).count();
        for (std::size_t i = next; i < end; ++i) {
            // Null is the store's "no such product"; only a missing key is a fault.
            const std::string key = "p" + std::to_string(i - next);
            auto answer = data->is_object() ? data->find(key) : data->end();
            if (!data->is_object() || answer == data->end())
                return std::unexpected(malformed("missing field `" + key + "`", *data));
            auto more = read_item(items[i], *answer, slots[items[i].slot], reading);
            if (!more) return std::unexpected(std::move(more.error()));
            if (*more) {
                items.push_back(std::move(**more));
            } else {
                hand(slots, items[i].slot, sink);
                ++read;
            }
        }
        if (options.progress) options.progress(std::min(read, slots.size()), slots.size());
        const bool first = next == 0;
        next = end;
        if (first && options.bulk && next < items.size()) {
            auto plan = choose_bulk(*client, slots, requests_seconds(*client, items, next, took, reading));
            if (!plan) return std::unexpected(std::move(plan.error()));
            bulk_plan = std::move(*plan);
        }
    }
    if (bulk_plan) {
        core::read_choice::notice_bulk(options);
        auto done = read_by_bulk(*client, slots, options, *bulk_plan, reading, sink);
        if (!done) return std::unexpected(std::move(done.error()));
    }

    const auto& paced = client->pacing_stats();
    if (stats)
        *stats = {paced.requests, paced.throttled, bulk_plan ? 1u : 0u, paced.waited.count(),
                  bulk_plan && bulk_plan->search};
    if (options.progress) options.progress(slots.size(), slots.size());
    log::info(kTarget, "read live products",
              {log::field("asked", slots.size()), log::field("requests", paced.requests),
               log::field("throttled", paced.throttled), log::field("bulk", bulk_plan.has_value()),
               log::field("filtered", bulk_plan && bulk_plan->search)});
    return {};
}

std::expected<std::vector<LiveProduct>, core::error::AppError> read_live_products(
    std::string_view domain, std::string token, const std::vector<LiveProductRequest>& products,
    const http::Routing& routing, const LookupOptions& options, LookupStats* stats,
    const std::optional<std::vector<std::string>>& columns) {
    std::vector<std::optional<LiveProduct>> by_place;
    auto done = read_live_products_each(
        domain, std::move(token), products,
        [&](std::size_t place, std::optional<LiveProduct> product) {
            if (place >= by_place.size()) by_place.resize(place + 1);
            by_place[place] = std::move(product);
        },
        routing, options, stats, columns);
    if (!done) return std::unexpected(std::move(done.error()));
    std::vector<LiveProduct> out;
    out.reserve(by_place.size());
    for (auto& p : by_place)
        if (p) out.push_back(std::move(*p));
    return out;
}

namespace {

// The answer's JSON text, in the order asked, written as the products come:
// each goes into the text once those before it are in (or known absent),
// and until then waits as its own text.
class AnswerText {
public:
    explicit AnswerText(std::size_t expected) : expected(expected) {}
    void put(std::size_t place, std::optional<LiveProduct> product) {
        if (place >= waiting.size()) waiting.resize(place + 1);
        if (place != next) {
            waiting[place] = product ? json::encode(*product) : std::string();
            return;
        }
        append(product ? json::encode(*product) : std::string());
        ++next;
        while (next < waiting.size() && waiting[next]) {
            append(*std::exchange(waiting[next], std::nullopt));
            ++next;
        }
    }
    std::string finish() && {
        text.push_back(']');
        return std::move(text);
    }

private:
    void append(const std::string& product) {
        if (product.empty()) return;
        // Grown early to half again what the products so far foretell, not
        // doubled on: a late doubling holds the old text and its copy at
        // once. Room not written to takes no memory.
        if (written > 0 && text.size() + product.size() + 1 > text.capacity()) {
            const double each = static_cast<double>(text.size()) / static_cast<double>(written);
            const double foretold = each * static_cast<double>(std::max(expected, written + 1)) * 1.5;
            text.reserve(std::max(text.capacity() + text.capacity() / 2,
                                  static_cast<std::size_t>(foretold) + product.size() + 2));
        }
        if (text.size() > 1) text.push_back(',');
        text.append(product);
        ++written;
    }
    std::string text = "[";
    std::size_t next = 0;
    std::size_t expected = 0;  // the products asked
    std::size_t written = 0;
    // By place: a product's text (empty when absent) that came before its turn.
    std::vector<std::optional<std::string>> waiting;
};

}  // namespace

std::expected<std::string, core::error::AppError> read_live_products_text(
    std::string_view domain, std::string token, const std::vector<LiveProductRequest>& products,
    const http::Routing& routing, const LookupOptions& options, LookupStats* stats,
    const std::optional<std::vector<std::string>>& columns) {
    AnswerText answer(products.size());
    auto done = read_live_products_each(
        domain, std::move(token), products,
        [&](std::size_t place, std::optional<LiveProduct> product) { answer.put(place, std::move(product)); }, routing,
        options, stats, columns);
    if (!done) return std::unexpected(std::move(done.error()));
    return std::move(answer).finish();
}

core::call::Answer read_live_products_call(core::call::Call& c, const LookupOptions& options) {
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    auto products = c.arg<std::vector<LiveProductRequest>>("products");
    auto columns = c.arg<std::optional<std::vector<std::string>>>("columns");
    auto progress_id = c.arg<std::optional<std::string>>("progressId");
    if (c.rejected()) return c.rejection();
    auto span = c.span({log::field("domain", *domain), log::field("token_len", token->size()),
                        log::field("count", products->size())});
    core::progress::Scope progress(*c.services().progress, *progress_id,
                                   core::graphql::store_pacer(*domain, c.services().routing, options.pacer));
    LookupOptions with_progress = options;
    with_progress.progress = progress.report();
    with_progress.bulk_notice = progress.bulk_notice();
    auto text = read_live_products_text(*domain, std::move(*token), *products, c.services().routing, with_progress,
                                        nullptr, *columns);
    if (!text) return core::call::Answer{false, text.error().to_json()};
    return core::call::Answer{true, std::move(*text)};
}

}  // namespace quillnest::catalogue::live_products
