#include "download/live_collections.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "bulk/collections.hpp"
#include "bulk/job_meta.hpp"
#include "bulk/product_columns.hpp"
#include "bulk/query_run.hpp"
#include "core/graphql.hpp"
#include "core/paging.hpp"
#include "core/read_choice.hpp"
#include "download/collection_cells.hpp"
#include "download/column_plan.hpp"
#include "download/metaobject_resolve.hpp"
#include "download/row_fingerprint.hpp"
#include "json/fast.hpp"
#include "json/member.hpp"
#include "log/log.hpp"
#include "text/text.hpp"

namespace quillnest::download::live_collections {

namespace {

using core::error::AppError;
using core::error::ShopifyError;
using core::graphql::ShopifyClient;

constexpr std::string_view kTarget = "quillnest_lib::commands::live_collections";
constexpr std::string_view kCollectionPrefix = "gid://shopify/Collection/";
constexpr std::size_t kMaxAliases = 250;
constexpr std::int64_t kMaxPage = 250;
// The next page of a collection with more members than its row lists.
constexpr std::int64_t kStalePage = 50;
constexpr std::string_view kMemberSelection = "edges { node { id handle } } pageInfo { hasNextPage endCursor }";

ShopifyError malformed(std::string message, const json::Value& where) {
    log::error(kTarget, "malformed store reply", {log::display("error", message)});
    return ShopifyError::Parse{std::move(message), json::write(where)};
}

// What the columns make one collection cost, as the platform counts it:
// the collection 1, its rule set 4 (the set, its rules, their condition
// object and its definition), image and SEO 1 each, a metafield 1; members
// are a connection: 2, a point a member, 1 for pageInfo.
struct Costs {
    double collection = 1;
    bool members = false;
    double member_page(std::int64_t page) const { return 2 + static_cast<double>(page) + 1; }
};

Costs costs_of(const std::vector<std::string>& columns) {
    const auto cols = bulk::collections::normalize_collection_columns(columns);
    auto has = [&](std::string_view n) { return std::find(cols.begin(), cols.end(), n) != cols.end(); };
    Costs c;
    c.collection += 4;  // "type" and "rules" are always among the normalised columns
    if (has("imageSrc") || has("imageAlt")) c.collection += 1;
    if (has("seoTitle") || has("seoDescription")) c.collection += 1;
    for (const auto& col : cols)
        if (col.starts_with("metafields.") && download::column_plan::split_metafield_column(std::string_view(col).substr(11)))
            c.collection += 1;
    c.members = std::find(columns.begin(), columns.end(), "products") != columns.end();
    return c;
}

// No platform limit to a custom collection's members; this one is far
// past any catalogue, so only a store that pages for ever reaches it.
constexpr std::uint64_t kMaxMembers = 10'000'000;

struct Slot {
    const LiveCollectionRequest* request;
    std::optional<json::Value> record;  // with its members under _children.Product
    core::paging::PageWalk member_pages{core::paging::Bound{kMaxMembers, "products of one collection"}};
    // Read by bulk query: the members' products cell as the export writes it,
    // grown line by line, instead of a tree of every member line.
    std::optional<std::string> products_cell;
};

// One collection's part of a request: its first answer, or a later page of
// its members.
struct Item {
    std::size_t slot;
    std::optional<std::int64_t> page;  // members asked, this many
    std::optional<std::string> after;  // a later page
};

double item_cost(const Costs& costs, const Item& item) {
    const double members = item.page ? costs.member_page(*item.page) : 0;
    return (item.after ? 1 : costs.collection) + members;
}

std::int64_t first_page(const LiveCollectionRequest& r) {
    return std::clamp<std::int64_t>(r.members.value_or(0), 1, kMaxPage);
}

// The refusal of columns that make one collection, with the smallest page
// of its members, cost more than the store answers in one request; none
// when it fits.
std::optional<std::string> past_request_limit(const Costs& costs, double limit) {
    const double least = item_cost(costs, Item{0, costs.members ? std::optional<std::int64_t>(1) : std::nullopt, std::nullopt});
    return core::read_choice::past_request_limit(least, limit, "collection");
}

// The items [begin, end) that fit one request of at most `limit` points.
std::size_t pack(const Costs& costs, const std::vector<Item>& items, std::size_t begin, double limit) {
    double cost = 0;
    std::size_t end = begin;
    while (end < items.size() && end - begin < kMaxAliases) {
        const double c = item_cost(costs, items[end]);
        if (end > begin && cost + c > limit) break;
        cost += c;
        ++end;
    }
    return end;
}

using core::graphql::Request;

Request build_request(const Costs& costs, const std::string& selection, const std::vector<Item>& items,
                      std::size_t begin, std::size_t end, const std::vector<Slot>& slots) {
    Request r{{}, json::Value::object(), 0};
    std::string declarations, selections;
    for (std::size_t i = begin; i < end; ++i) {
        const Item& item = items[i];
        const LiveCollectionRequest& asked = *slots[item.slot].request;
        const std::string k = std::to_string(i - begin);
        if (!declarations.empty()) declarations += ", ";
        // A later page goes by the id the first answer gave.
        const json::Value* found = slots[item.slot].record ? &*slots[item.slot].record : nullptr;
        if (asked.id || found) {
            declarations += "$i" + k + ": ID!";
            r.variables["i" + k] = found ? json::string_member(*found, "id") : *asked.id;
            selections += "c" + k + ": collection(id: $i" + k + ") { ";
        } else {
            declarations += "$h" + k + ": String!";
            r.variables["h" + k] = *asked.handle;
            selections += "c" + k + ": collectionByIdentifier(identifier: {handle: $h" + k + "}) { ";
        }
        if (!item.after) selections += selection + " ";
        if (item.page) {
            selections += "products(first: " + std::to_string(*item.page);
            if (item.after) {
                declarations += ", $a" + k + ": String!";
                r.variables["a" + k] = *item.after;
                selections += ", after: $a" + k;
            }
            selections += ") { ";
            selections += kMemberSelection;
            selections += " } ";
        }
        selections += "} ";
        r.cost += item_cost(costs, item);
    }
    r.query = "query LiveCollections(" + declarations + ") { " + selections + "}";
    return r;
}

json::Value& members_of(json::Value& record) {
    json::Value& children = record["_children"];
    if (!children.is_object()) children = json::Value::object();
    json::Value& list = children["Product"];
    if (!list.is_array()) list = json::Value::array();
    return list;
}

bool is_smart(const json::Value& record) {
    const json::Value* rs = json::member(record, "ruleSet");
    return rs && !rs->is_null();
}

// Reads one answer into its slot; the next page of members, when the
// collection is custom and has one, comes back as the item that asks for it.
std::expected<std::optional<Item>, ShopifyError> read_item(const Item& item, const json::Value& answer, Slot& slot) {
    if (answer.is_null()) {
        // Unknown to the store; a collection gone between two of its pages is too.
        slot.record.reset();
        return std::nullopt;
    }
    if (!answer.is_object()) return std::unexpected(malformed("collection answer is not an object", answer));
    if (!item.after) {
        const std::string* id = json::text_member(answer, "id");
        if (!id || !json::text_member(answer, "handle"))
            return std::unexpected(malformed("collection without a text `id` and `handle`", answer));
        if (slot.request->id && *id != *slot.request->id)
            return std::unexpected(malformed("collection answered under another id", answer));
        json::Value record = answer;
        record.erase("products");
        slot.record = std::move(record);
    }
    if (!item.page || !slot.record) return std::nullopt;
    auto products = core::graphql::asked_field(answer, "products");
    if (!products) return std::unexpected(std::move(products.error()));
    const json::Value* edges = json::member(**products, "edges");
    if (!edges || !edges->is_array()) return std::unexpected(malformed("member `edges` is not a list", **products));
    json::Value& list = members_of(*slot.record);
    for (const auto& e : *edges) {
        const json::Value* node = json::member(e, "node");
        if (!node || !json::text_member(*node, "id"))
            return std::unexpected(malformed("member without a text `id`", e));
        slot.member_pages.item(*json::text_member(*node, "id"));
        list.push_back(*node);
    }
    // A smart collection's members make no cell.
    if (is_smart(*slot.record)) return std::nullopt;
    slot.member_pages.asked(static_cast<std::uint64_t>(*item.page));
    auto more = slot.member_pages.next(json::member(**products, "pageInfo"));
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return std::nullopt;
    const std::int64_t got = static_cast<std::int64_t>(list.size());
    const std::int64_t left = slot.request->members.value_or(0) - got;
    const std::int64_t page = left > 0 ? std::min(left, kMaxPage) : item.after ? kMaxPage : kStalePage;
    return Item{item.slot, page, *slot.member_pages.cursor()};
}

// ---- the bulk path ---------------------------------------------------------

struct BulkIndex {
    std::unordered_map<std::string, std::vector<std::size_t>> by_id, by_handle;
};

// The whole store's collections, of each kind, as the export reads them;
// the asked ones are kept with their member lines.
std::expected<void, AppError> read_by_bulk(ShopifyClient& client, const std::vector<std::string>& columns, bool members,
                                           std::vector<Slot>& slots, LookupStats& stats,
                                           const core::progress::Report& progress, double store_collections) {
    BulkIndex index;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        slots[i].record.reset();
        slots[i].products_cell.reset();
        if (slots[i].request->id) index.by_id[*slots[i].request->id].push_back(i);
        else index.by_handle[*slots[i].request->handle].push_back(i);
    }
    using bulk::collections::CollectionType;
    // Smart collections are read without their members: a large catalogue
    // makes millions of member lines that no cell shows.
    std::vector<CollectionType> kinds = members ? std::vector{CollectionType::Custom, CollectionType::Smart}
                                                : std::vector{CollectionType::Both};
    bulk::job_meta::JobMeta meta;
    meta.kind = "store_lookup";
    meta.label = "Store check before an import";
    // Progress: the share of the store's collections read so far, over both kinds.
    std::uint64_t read_before = 0, read = 0;
    auto report = [&](std::uint64_t n) {
        read = std::max(read, n);
        if (progress && store_collections > 0)
            progress(static_cast<std::uint64_t>(static_cast<double>(slots.size()) *
                                                std::min(1.0, static_cast<double>(read_before + read) / store_collections)),
                     slots.size());
    };
    for (CollectionType kind : kinds) {
        read = 0;
        auto query = bulk::collections::build_collections_query(columns, kind, "", members);
        if (!query) return std::unexpected(AppError::message(std::move(query.error())));
        std::vector<std::size_t> pending;  // the slots of the last collection line
        std::string pending_id;
        std::uint64_t members_read = 0;  // its member lines so far
        json::fast::Parser parser;
        auto sink = [&](std::string_view text) -> std::expected<void, AppError> {
            auto line = json::parse(text, parser);
            if (!line) return std::unexpected(AppError(malformed(line.error().display(), json::Value(std::string(text)))));
            if (!line->is_object()) return std::unexpected(AppError(malformed("result line is not an object", *line)));
            if (const std::string* parent = json::text_member(*line, "__parentId")) {
                if (*parent != pending_id)
                    return std::unexpected(AppError(malformed("member line does not follow its collection", *line)));
                if (++members_read > kMaxMembers)
                    return std::unexpected(AppError(
                        malformed("collection " + pending_id + " has more than 10,000,000 products", *line)));
                // The products cell names each member by its handle, as the export writes it; nothing
                // else of a member line is kept.
                const std::string* member = json::text_member(*line, "handle");
                if (!member) return {};
                for (std::size_t s : pending) {
                    std::string& cell = *slots[s].products_cell;
                    if (!cell.empty()) cell.push_back(',');
                    cell.append(*member);
                }
                return {};
            }
            const std::string* id = json::text_member(*line, "id");
            const std::string* handle = json::text_member(*line, "handle");
            if (!id || !handle)
                return std::unexpected(AppError(malformed("collection without a text `id` and `handle`", *line)));
            report(read + 1);
            pending.clear();
            pending_id = *id;
            members_read = 0;
            for (auto* by : {&index.by_id, &index.by_handle}) {
                auto at = by->find(by == &index.by_id ? *id : *handle);
                if (at != by->end()) pending.insert(pending.end(), at->second.begin(), at->second.end());
            }
            for (std::size_t s : pending) {
                if (slots[s].record)
                    return std::unexpected(AppError(malformed("collection " + *id + " is listed twice", *line)));
                slots[s].record = *line;
                slots[s].products_cell.emplace();
            }
            return {};
        };
        auto done = bulk::query_run::run_bulk_query(client, std::move(*query), meta, sink, report);
        if (!done) return done;
        ++stats.bulk_operations;
        read_before += read;
    }
    return {};
}

// Whether the rest is read sooner by bulk queries than by requests: one
// start for each kind read, and a share of every collection of the store
// and of the members they are expected to have. The store's collection
// count when bulk is sooner, none when requests are.
std::expected<std::optional<double>, ShopifyError> bulk_is_sooner(ShopifyClient& client, const Costs& costs,
                                                 const std::vector<Item>& items, std::size_t next,
                                                 double seconds_per_request, double members_per_collection) {
    const double limit = client.request_limit();
    double cost = 0;
    std::size_t requests = 0;
    for (std::size_t at = next; at < items.size(); at = pack(costs, items, at, limit)) {
        ++requests;
        for (std::size_t i = at, end = pack(costs, items, at, limit); i < end; ++i) cost += item_cost(costs, items[i]);
    }
    const auto seconds = core::read_choice::seconds_by_requests(client, cost, requests, seconds_per_request);
    if (!seconds) return std::nullopt;
    const double by_requests = *seconds;
    const double starts = costs.members ? 2 : 1;
    if (by_requests <= starts * kBulkStartSeconds) return std::nullopt;
    auto store = core::read_choice::store_count(client, "collectionsCount", kTarget);
    if (!store) return std::unexpected(std::move(store.error()));
    const double by_bulk = starts * kBulkStartSeconds + *store * kBulkSecondsPerCollection +
                           (costs.members ? *store * members_per_collection * kBulkSecondsPerMember : 0);
    log::info(kTarget, "live collections: requests or bulk",
              {log::field("requests_s", static_cast<long long>(by_requests)),
               log::field("bulk_s", static_cast<long long>(by_bulk))});
    if (by_requests <= by_bulk) return std::nullopt;
    return *store;
}

// ---- the rows --------------------------------------------------------------

// The labels the export writes for the metaobjects the metafield cells name.
std::expected<download::metaobject_cache::MetaobjectLabelMap, AppError> labels_for(
    ShopifyClient& client, const std::vector<std::string>& columns, const std::vector<Slot>& slots) {
    std::vector<std::string> aliases;
    for (const auto& c : columns)
        if (c.starts_with("metafields."))
            if (auto mf = download::column_plan::split_metafield_column(std::string_view(c).substr(11)))
                aliases.push_back(bulk::product_columns::metafield_alias(mf->ns, mf->key));
    download::metaobject_resolve::GidSet gids;
    for (const auto& s : slots)
        if (s.record)
            for (const auto& a : aliases)
                if (const json::Value* m = json::member(*s.record, a)) download::metaobject_resolve::collect_metaobject_gids(*m, gids);
    if (gids.empty()) return download::metaobject_cache::MetaobjectLabelMap{};
    std::vector<std::string> ids(gids.begin(), gids.end());
    std::sort(ids.begin(), ids.end());
    auto labels = download::metaobject_resolve::resolve_metaobject_labels(client, ids);
    if (!labels) return std::unexpected(AppError(labels.error()));
    return std::move(*labels);
}

LiveCollection row_of(const Slot& slot, const std::vector<std::string>& columns,
                      const download::metaobject_cache::MetaobjectLabelMap& labels) {
    const json::Value& record = *slot.record;
    LiveCollection out{json::string_member(record, "id"), json::string_member(record, "handle"), is_smart(record), {}, {}};
    out.cells.reserve(columns.size());
    for (const auto& c : columns) {
        if (c == "products" && slot.products_cell && !out.smart) out.cells.push_back(*slot.products_cell);
        else out.cells.push_back(download::collection_cells::collection_cell(record, c, labels));
    }
    out.hash = download::row_fingerprint::row_fingerprint(std::span<const std::string>(out.cells));
    return out;
}

}  // namespace

std::expected<LiveCollections, AppError> read_live_collections(std::string_view domain, std::string token,
                                                                const std::vector<std::string>& columns,
                                                                const std::vector<LiveCollectionRequest>& requests,
                                                                const http::Routing& routing,
                                                                const LookupOptions& options, LookupStats* stats) {
    // The count sizes the member pages; past the bound it is no count a
    // file of this program writes.
    for (const auto& r : requests)
        if (r.members && (*r.members < 0 || static_cast<std::uint64_t>(*r.members) > kMaxMembers))
            return std::unexpected(AppError::message("members " + std::to_string(*r.members) + " of " +
                                                     r.id.value_or(r.handle.value_or("")) +
                                                     " is out of range: a collection has 0 to 10,000,000 products"));
    auto client = ShopifyClient::create(domain, std::move(token), routing, options.pacer);
    if (!client) return std::unexpected(std::move(client.error()));
    const Costs costs = costs_of(columns);
    auto selection = bulk::collections::collection_selection(columns, {});
    if (!selection) return std::unexpected(AppError::message(std::move(selection.error())));

    // One slot per distinct id or handle, in the order first asked.
    std::vector<LiveCollectionRequest> merged;
    merged.reserve(requests.size());
    std::unordered_map<std::string, std::size_t> seen;
    double listed_members = 0;
    for (const auto& r : requests) {
        std::string key;
        if (r.id && r.id->starts_with(kCollectionPrefix)) key = "i" + *r.id;
        else if (r.handle && !r.handle->empty()) key = "h" + *r.handle;
        else continue;
        auto [at, fresh] = seen.emplace(std::move(key), merged.size());
        if (fresh) {
            merged.push_back(r.id && r.id->starts_with(kCollectionPrefix) ? LiveCollectionRequest{r.id, std::nullopt, r.members}
                                                                           : LiveCollectionRequest{std::nullopt, r.handle, r.members});
            listed_members += static_cast<double>(std::max<std::int64_t>(0, r.members.value_or(0)));
            continue;
        }
        auto& m = merged[at->second];
        if (r.members && (!m.members || *r.members > *m.members)) m.members = r.members;
    }
    std::vector<Slot> slots;
    std::vector<Item> items;
    slots.reserve(merged.size());
    items.reserve(merged.size());
    for (const auto& m : merged) {
        items.push_back({slots.size(), costs.members ? std::optional(first_page(m)) : std::nullopt, std::nullopt});
        slots.push_back({&m, std::nullopt, core::paging::PageWalk({kMaxMembers, "products of one collection"}), std::nullopt});
    }

    core::pacing::Clock& clock = client->pacer().clock();
    LookupStats counted;
    bool by_bulk = options.allow_bulk && options.always_bulk && !items.empty();
    double store_collections = 0;
    // The store would refuse every request for its cost; the bulk query has no such limit.
    if (!by_bulk && !items.empty())
        if (auto refusal = past_request_limit(costs, client->request_limit())) {
            if (!options.allow_bulk) return std::unexpected(AppError::message(std::move(*refusal)));
            log::info(kTarget, "one collection's selection is past the request limit; reading by bulk query",
                      {log::display("reason", *refusal)});
            auto store = core::read_choice::store_count(*client, "collectionsCount", kTarget);
            if (!store) return std::unexpected(AppError(std::move(store.error())));
            by_bulk = true;
            store_collections = *store;
        }
    std::size_t answered = 0;
    for (std::size_t next = 0; !by_bulk && next < items.size();) {
        // Sized to what the bucket holds: a smaller bucket, fewer collections.
        std::size_t end = next;
        const auto started = clock.now();
        auto data = client->execute_sized([&](double limit) {
            end = pack(costs, items, next, limit);
            return build_request(costs, *selection, items, next, end, slots);
        });
        if (!data) return std::unexpected(std::move(data.error()));
        const double took = core::pacing::Seconds(clock.now() - started).count();
        for (std::size_t i = next; i < end; ++i) {
            // Null is the store's "no such collection"; only a missing key is a fault.
            const std::string key = "c" + std::to_string(i - next);
            auto answer = data->is_object() ? data->find(key) : data->end();
            if (!data->is_object() || answer == data->end())
                return std::unexpected(malformed("missing field `" + key + "`", *data));
            auto more = read_item(items[i], *answer, slots[items[i].slot]);
            if (!more) return std::unexpected(std::move(more.error()));
            if (*more) items.push_back(std::move(**more));
            else ++answered;
        }
        if (options.progress) options.progress(std::min(answered, slots.size()), slots.size());
        const bool first = next == 0;
        next = end;
        if (first && options.allow_bulk && next < items.size()) {
            const double per = merged.empty() ? 0 : listed_members / static_cast<double>(merged.size());
            auto sooner = bulk_is_sooner(*client, costs, items, next, took, per);
            if (!sooner) return std::unexpected(std::move(sooner.error()));
            by_bulk = sooner->has_value();
            store_collections = sooner->value_or(0);
        }
    }
    if (by_bulk) {
        if (options.bulk_notice)
            options.bulk_notice(static_cast<std::uint64_t>(core::read_choice::kBulkQueryBound.count() / 60));
        auto done = read_by_bulk(*client, columns, costs.members, slots, counted, options.progress, store_collections);
        if (!done) return std::unexpected(std::move(done.error()));
    }

    auto labels = labels_for(*client, columns, slots);
    if (!labels) return std::unexpected(std::move(labels.error()));
    LiveCollections out{columns, {}};
    std::unordered_set<std::string> given;
    for (const auto& s : slots) {
        if (!s.record) continue;
        LiveCollection row = row_of(s, columns, *labels);
        if (given.insert(row.id).second) out.collections.push_back(std::move(row));
    }
    const auto& paced = client->pacing_stats();
    counted.requests = paced.requests;
    counted.throttled = paced.throttled;
    counted.waited_seconds = paced.waited.count();
    if (stats) *stats = counted;
    if (options.progress) options.progress(slots.size(), slots.size());
    log::info(kTarget, "read live collections",
              {log::field("asked", slots.size()), log::field("found", out.collections.size()),
               log::field("requests", paced.requests), log::field("throttled", paced.throttled),
               log::field("bulk", by_bulk)});
    return out;
}

core::call::Answer read_live_collections_call(core::call::Call& c) {
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    auto columns = c.arg<std::vector<std::string>>("columns");
    auto requests = c.arg<std::vector<LiveCollectionRequest>>("collections");
    auto progress_id = c.arg<std::optional<std::string>>("progressId");
    if (c.rejected()) return c.rejection();
    auto span = c.span({log::field("domain", *domain), log::field("token_len", token->size()),
                        log::display("columns", text::quoted_list(*columns)), log::field("count", requests->size())});
    core::progress::Scope progress(*c.services().progress, *progress_id,
                                   core::graphql::store_pacer(*domain, c.services().routing));
    LookupOptions options;
    options.progress = progress.report();
    options.bulk_notice = progress.bulk_notice();
    return core::call::answer(
        read_live_collections(*domain, std::move(*token), *columns, *requests, c.services().routing, options));
}

}  // namespace quillnest::download::live_collections
