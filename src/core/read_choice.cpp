/*
 * Estimates how long the rest of a lookup takes by requests and by one bulk query, and picks the
 * shorter. The request side comes from the store's pacer figures, the bulk side from product
 * counts. `id_ranges` packs the asked ids into a few ranges and `id_search` writes them as a
 * search text, so that a count of what they match can be weighed against the whole store in
 * `choose_way`. Without pacer figures the choice stays with requests.
 */
#include "core/read_choice.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "json/member.hpp"
#include "log/log.hpp"
#include "text/text.hpp"

namespace quillnest::core::read_choice {

namespace {
constexpr double kCountCost = 1;
}  // namespace

double seconds_by_requests(const core::pacing::Figures& bucket, double points, std::size_t requests,
                           double seconds_per_request) {
    // For 1500 points with 500 available at 100 a second, 4 requests of 0.5 s each take 10 + 2 =
    // 12 s. An overdrawn bucket, below 0, lengthens the wait. The rate must be above 0, as usable
    // figures have it.
    return std::max(0.0, points - bucket.available) / bucket.restore_rate +
           static_cast<double>(requests) * std::max(0.0, seconds_per_request);
}

std::optional<double> seconds_by_requests(const core::graphql::ShopifyClient& client, double points,
                                          std::size_t requests, double seconds_per_request) {
    auto figures = client.pacer().figures();
    if (!figures) return std::nullopt;
    return seconds_by_requests(*figures, points, requests, seconds_per_request);
}

std::expected<double, core::error::ShopifyError> store_count(core::graphql::ShopifyClient& client,
                                                             std::string_view field, std::string_view target,
                                                             std::optional<std::string> search) {
    const std::string name(field);
    // Named by what it counts (StoreProductsCount, SearchProductsCount), so a store's log tells them apart.
    std::string operation = (search ? "Search" : "Store") + name;
    // The prefix length, which is the index of the field name's first letter.
    const std::size_t at = search ? 6 : 5;
    if (!name.empty()) operation[at] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    json::Value variables;
    std::string text = "query " + operation + " { " + name + "(limit: null) { count } }";
    if (search) {
        // The search text travels as a variable, so quotes inside it need no escaping in the
        // query.
        text = "query " + operation + "($q: String!) { " + name + "(query: $q, limit: null) { count } }";
        variables = json::Value::object();
        variables["q"] = std::move(*search);
    }
    auto counted = client.execute(text, std::move(variables), kCountCost);
    if (!counted) return std::unexpected(std::move(counted.error()));
    auto count = core::graphql::asked_field(*counted, name.c_str());
    if (!count) return std::unexpected(std::move(count.error()));
    const json::Value* n = json::member(**count, "count");
    // The comparison is negated so that a NaN would be refused along with negative counts.
    if (!n || !n->is_number() || !(n->get<double>() >= 0)) {
        const std::string message = name + " without a number `count`";
        log::error(target, "malformed store reply", {log::display("error", message)});
        return std::unexpected(core::error::ShopifyError::Parse{message, json::write(**count)});
    }
    // The cap keeps later casts to a 64-bit integer within range, since casting a larger double
    // than fits is undefined.
    return std::min(n->get<double>(), 1e15);
}

std::expected<std::optional<std::uint64_t>, core::error::ShopifyError> bulk_is_sooner(
    core::graphql::ShopifyClient& client, std::optional<double> by_requests, std::string_view target) {
    if (!by_requests || *by_requests <= kBulkStartSeconds) return std::nullopt;
    auto products = store_count(client, "productsCount", target);
    if (!products) return std::unexpected(std::move(products.error()));
    const double by_bulk = kBulkStartSeconds + *products * kBulkSecondsPerProduct;
    log::info(target, "requests or bulk",
              {log::field("requests_s", static_cast<long long>(*by_requests)),
               log::field("bulk_s", static_cast<long long>(by_bulk))});
    // For 10000 products the bulk estimate is 3 + 20 = 23 s, so requests must take longer than
    // that to lose; a tie stays with requests.
    if (*by_requests <= by_bulk) return std::nullopt;
    return static_cast<std::uint64_t>(*products);
}

// For ids 1, 2, 3, 10, 50 and `most` 2, the gaps are 7 (after 3) and 40 (after 10); the one cut
// goes to the wider, giving 1 to 10 and 50 alone.
std::vector<IdRange> id_ranges(std::vector<std::uint64_t> ids, std::size_t most) {
    // The gap arithmetic is unsigned and would wrap on unsorted ids.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<IdRange> out;
    if (ids.empty() || most == 0) return out;
    // Cut at the most-1 widest gaps: what is left between the cuts is least.
    // Neighbouring ids leave nothing between them to cut out.
    std::vector<std::size_t> gaps;
    for (std::size_t i = 0; i + 1 < ids.size(); ++i)
        if (ids[i + 1] - ids[i] > 1) gaps.push_back(i);
    // `most` is at least 1 here, so the subtraction cannot wrap. With fewer gaps than cuts
    // allowed, each gap is cut.
    const std::size_t cuts = std::min(most - 1, gaps.size());
    // Only moves the widest gaps to the front, without a full sort; equal widths go to the lower
    // index, so the same ids give the same ranges.
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(cuts), gaps.end(),
                     [&](std::size_t a, std::size_t b) {
                         const auto wa = ids[a + 1] - ids[a], wb = ids[b + 1] - ids[b];
                         return wa != wb ? wa > wb : a < b;
                     });
    gaps.resize(cuts);
    // Back to ascending position, because the loop below closes one range at each gap and opens
    // the next just after it.
    std::sort(gaps.begin(), gaps.end());
    std::size_t begin = 0;
    for (std::size_t g : gaps) {
        out.push_back({ids[begin], ids[g]});
        begin = g + 1;
    }
    out.push_back({ids[begin], ids.back()});
    return out;
}

// No ranges give an empty text. The parentheses hold each pair of limits together between the ORs.
std::string id_search(const std::vector<IdRange>& ranges) {
    std::string out;
    for (const IdRange& r : ranges) {
        if (!out.empty()) out += " OR ";
        if (r.lo == r.hi)
            out += "id:" + std::to_string(r.lo);
        else
            out += "(id:>=" + std::to_string(r.lo) + " AND id:<=" + std::to_string(r.hi) + ")";
    }
    return out;
}

Way choose_way(const Sizes& sizes) {
    const auto by_bulk = [](double products) { return kBulkStartSeconds + products * kBulkSecondsPerProduct; };
    // The ranges hold the whole store: the filter would read nothing less.
    const bool filtered = sizes.filtered_products && *sizes.filtered_products < sizes.store_products;
    // With 100000 products in the store and 2000 in the ranges, the filtered query is put at 3 + 4
    // = 7 s against 203 s for the whole store, so it beats requests of 10 s.
    const double bulk = by_bulk(filtered ? *sizes.filtered_products : sizes.store_products);
    if (!sizes.requests_seconds || *sizes.requests_seconds <= bulk) return Way::requests;
    return filtered ? Way::filtered_bulk : Way::whole_store_bulk;
}

void notice_bulk(const LookupOptions& options) {
    if (options.bulk_notice) options.bulk_notice(static_cast<std::uint64_t>(kBulkQueryBound.count() / 60));
}

std::optional<std::string> past_request_limit(double least, double limit, std::string_view thing) {
    if (least <= limit) return std::nullopt;
    // The need is rounded up and the limit down, so 1000.4 points against 1000 reads as 1001 and
    // not as two equal numbers.
    return "The file's columns cost more than the store answers in one request (" +
           text::group_digits(static_cast<std::uint64_t>(std::ceil(least))) + " points for one " + std::string(thing) +
           ", the limit is " + text::group_digits(static_cast<std::uint64_t>(limit)) +
           "): import fewer metafield columns at once.";
}

}  // namespace quillnest::core::read_choice
