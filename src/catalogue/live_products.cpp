#include "catalogue/live_products.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "json/member.hpp"
#include "log/log.hpp"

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
constexpr std::string_view kVariantSelection =
    "nodes { id sku barcode selectedOptions { name value } } pageInfo { hasNextPage endCursor }";
constexpr std::string_view kBulkWithVariants =
    "{ products { edges { node { id handle title variants { edges { node { id sku barcode selectedOptions { name "
    "value } } } } } } } }";
constexpr std::string_view kBulkWithoutVariants = "{ products { edges { node { id handle title } } } }";

// Requested cost as the platform counts it: the product object 1 and, with
// variants, their connection 2, each variant 1 plus 1 for its option list,
// and pageInfo 1.
double item_cost(std::optional<std::int64_t> page) { return 1 + (page ? 3 + 2.0 * static_cast<double>(*page) : 0); }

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
};

ShopifyError malformed(std::string message, const json::Value& where) {
    log::error(kTarget, "malformed store reply", {log::display("error", message)});
    return ShopifyError::Parse{std::move(message), json::write(where)};
}

std::int64_t first_page(const LiveProductRequest& r) {
    if (!r.variantsCount || *r.variantsCount < 1) return kUnknownCountPage;
    return std::min(*r.variantsCount, kMaxPage);
}

// The items [begin, end) that fit one request of at most `limit` points.
std::size_t pack(const std::vector<Item>& items, std::size_t begin, double limit) {
    double cost = 0;
    std::size_t end = begin;
    while (end < items.size() && end - begin < kMaxAliases) {
        const double c = item_cost(items[end].page);
        if (end > begin && cost + c > limit) break;
        cost += c;
        ++end;
    }
    return end;
}

using core::graphql::Request;

Request build_request(const std::vector<Item>& items, std::size_t begin, std::size_t end,
                      const std::vector<Slot>& slots) {
    Request r{{}, json::Value::object(), 0};
    std::string declarations, selections;
    for (std::size_t i = begin; i < end; ++i) {
        const Item& item = items[i];
        const std::string k = std::to_string(i - begin);
        if (!declarations.empty()) declarations += ", ";
        declarations += "$id" + k + ": ID!";
        r.variables["id" + k] = slots[item.slot].request->id;
        selections += "p" + k + ": product(id: $id" + k + ") { ";
        if (!item.after) selections += "id handle title ";
        if (item.page) {
            selections += "variants(first: " + std::to_string(*item.page);
            if (item.after) {
                declarations += ", $c" + k + ": String!";
                r.variables["c" + k] = *item.after;
                selections += ", after: $c" + k;
            }
            selections += ") { ";
            selections += kVariantSelection;
            selections += " } ";
        }
        selections += "} ";
        r.cost += item_cost(item.page);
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
std::expected<std::optional<Item>, ShopifyError> read_item(const Item& item, const json::Value& answer, Slot& slot) {
    if (answer.is_null()) {
        // Unknown to the store; a product gone between two of its pages is too.
        slot.product.reset();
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
        slot.product = LiveProduct{*id, *handle, *title, std::nullopt};
        if (item.page) slot.product->variants.emplace();
    }
    if (!item.page || !slot.product) return std::nullopt;
    auto variants = core::graphql::asked_field(answer, "variants");
    if (!variants) return std::unexpected(std::move(variants.error()));
    auto nodes = core::graphql::asked_field(**variants, "nodes");
    if (!nodes) return std::unexpected(std::move(nodes.error()));
    if (!(*nodes)->is_array()) return std::unexpected(malformed("variant `nodes` is not a list", **variants));
    auto& list = *slot.product->variants;
    for (const auto& node : **nodes) {
        auto v = read_variant(node);
        if (!v) return std::unexpected(std::move(v.error()));
        list.push_back(std::move(*v));
    }
    const json::Value* page_info = json::member(**variants, "pageInfo");
    auto next = core::graphql::next_page(page_info, item.after);
    if (!next) return std::unexpected(std::move(next.error()));
    if (!*next) return std::nullopt;
    // The file's count tells how many are left; past it (variants added
    // since the export) a middling page, then full ones.
    const std::int64_t got = static_cast<std::int64_t>(list.size());
    const std::int64_t left = slot.request->variantsCount ? *slot.request->variantsCount - got : 0;
    const std::int64_t page = left > 0 ? std::min(left, kMaxPage) : item.after ? kMaxPage : kStalePage;
    return Item{item.slot, page, std::move(**next)};
}

// ---- the bulk path ---------------------------------------------------------

std::expected<void, core::error::AppError> read_bulk_line(std::string_view text,
                                                          const std::unordered_map<std::string, std::size_t>& index,
                                                          std::vector<Slot>& slots) {
    auto line = json::parse(text);
    if (!line) return std::unexpected(core::error::AppError(malformed(line.error().display(), json::Value(std::string(text)))));
    if (!line->is_object()) return std::unexpected(core::error::AppError(malformed("result line is not an object", *line)));
    if (const std::string* parent = json::text_member(*line, "__parentId")) {
        auto at = index.find(*parent);
        if (at == index.end()) return {};
        Slot& slot = slots[at->second];
        if (!slot.product)
            return std::unexpected(core::error::AppError(malformed("variant line before its product", *line)));
        if (!slot.product->variants) return {};
        auto v = read_variant(*line);
        if (!v) return std::unexpected(core::error::AppError(std::move(v.error())));
        slot.product->variants->push_back(std::move(*v));
        return {};
    }
    const std::string* id = json::text_member(*line, "id");
    const std::string* handle = json::text_member(*line, "handle");
    const std::string* title = json::text_member(*line, "title");
    if (!id || !handle || !title)
        return std::unexpected(core::error::AppError(malformed("product without a text `id`, `handle` and `title`", *line)));
    auto at = index.find(*id);
    if (at == index.end()) return {};
    Slot& slot = slots[at->second];
    slot.product = LiveProduct{*id, *handle, *title, std::nullopt};
    if (slot.request->variants) slot.product->variants.emplace();
    return {};
}

std::expected<void, core::error::AppError> read_by_bulk(ShopifyClient& client, std::vector<Slot>& slots,
                                                        const LookupOptions& options, std::uint64_t store_products) {
    std::unordered_map<std::string, std::size_t> index;
    bool variants = false;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        slots[i].product.reset();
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
    return options.bulk(
        client, std::string(variants ? kBulkWithVariants : kBulkWithoutVariants),
        [&](std::string_view line) {
            if (line.find("\"__parentId\"") == std::string_view::npos) report(++lines);
            return read_bulk_line(line, index, slots);
        },
        report);
}

// The store's product count when the rest is read sooner by one bulk query
// than by requests, none when requests are sooner.
std::expected<std::optional<std::uint64_t>, ShopifyError> bulk_is_sooner(ShopifyClient& client,
                                                                         const std::vector<Item>& items,
                                                                         std::size_t next, double seconds_per_request) {
    const double limit = client.request_limit();
    double cost = 0;
    std::size_t requests = 0;
    for (std::size_t at = next; at < items.size(); at = pack(items, at, limit)) {
        ++requests;
        for (std::size_t i = at, end = pack(items, at, limit); i < end; ++i) cost += item_cost(items[i].page);
    }
    return read_choice::bulk_is_sooner(
        client, read_choice::seconds_by_requests(client, cost, requests, seconds_per_request), kTarget);
}

}  // namespace

std::expected<std::vector<LiveProduct>, core::error::AppError> read_live_products(
    std::string_view domain, std::string token, const std::vector<LiveProductRequest>& products,
    const http::Routing& routing, const LookupOptions& options, LookupStats* stats) {
    auto client = ShopifyClient::create(domain, std::move(token), routing, options.pacer);
    if (!client) return std::unexpected(std::move(client.error()));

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
        slots.push_back({&m, std::nullopt});
    }

    core::pacing::Clock& clock = client->pacer().clock();
    bool by_bulk = options.bulk && options.always_bulk && !items.empty();
    std::uint64_t store_products = 0;
    std::size_t read = 0;
    for (std::size_t next = 0; !by_bulk && next < items.size();) {
        // Sized to what the bucket holds: a smaller bucket, fewer products.
        std::size_t end = next;
        const auto started = clock.now();
        auto data = client->execute_sized([&](double limit) {
            end = pack(items, next, limit);
            return build_request(items, next, end, slots);
        });
        if (!data) return std::unexpected(std::move(data.error()));
        const double took = core::pacing::Seconds(clock.now() - started).count();
        for (std::size_t i = next; i < end; ++i) {
            // Null is the store's "no such product"; only a missing key is a fault.
            const std::string key = "p" + std::to_string(i - next);
            auto answer = data->is_object() ? data->find(key) : data->end();
            if (!data->is_object() || answer == data->end())
                return std::unexpected(malformed("missing field `" + key + "`", *data));
            auto more = read_item(items[i], *answer, slots[items[i].slot]);
            if (!more) return std::unexpected(std::move(more.error()));
            if (*more) items.push_back(std::move(**more));
            else ++read;
        }
        if (options.progress) options.progress(std::min(read, slots.size()), slots.size());
        const bool first = next == 0;
        next = end;
        if (first && options.bulk && next < items.size()) {
            auto sooner = bulk_is_sooner(*client, items, next, took);
            if (!sooner) return std::unexpected(std::move(sooner.error()));
            if (*sooner) {
                store_products = **sooner;
                by_bulk = true;
                break;
            }
        }
    }
    if (by_bulk) {
        auto done = read_by_bulk(*client, slots, options, store_products);
        if (!done) return std::unexpected(std::move(done.error()));
    }

    std::vector<LiveProduct> out;
    out.reserve(slots.size());
    for (auto& s : slots)
        if (s.product) out.push_back(std::move(*s.product));
    const auto& paced = client->pacing_stats();
    if (stats) *stats = {paced.requests, paced.throttled, by_bulk ? 1u : 0u, paced.waited.count()};
    if (options.progress) options.progress(slots.size(), slots.size());
    log::info(kTarget, "read live products",
              {log::field("asked", slots.size()), log::field("found", out.size()),
               log::field("requests", paced.requests), log::field("throttled", paced.throttled),
               log::field("bulk", by_bulk)});
    return out;
}

core::call::Answer read_live_products_call(core::call::Call& c, const LookupOptions& options) {
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    auto products = c.arg<std::vector<LiveProductRequest>>("products");
    auto progress_id = c.arg<std::optional<std::string>>("progressId");
    if (c.rejected()) return c.rejection();
    auto span = c.span({log::field("domain", *domain), log::field("token_len", token->size()),
                        log::field("count", products->size())});
    core::progress::Scope progress(*c.services().progress, *progress_id);
    LookupOptions with_progress = options;
    with_progress.progress = progress.report();
    return core::call::answer(
        read_live_products(*domain, std::move(*token), *products, c.services().routing, with_progress));
}

}  // namespace quillnest::catalogue::live_products
