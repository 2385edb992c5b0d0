#include "translations/live_reads.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <unordered_set>

#include "core/paging.hpp"
#include "core/pacing.hpp"
#include "json/json.hpp"
#include "log/log.hpp"
#include "translations/bulk_export.hpp"
#include "translations/resources.hpp"

namespace quillnest::translations::live_reads {

namespace {

using core::error::AppError;

constexpr std::string_view kTarget = "quillnest_lib::commands::translation_import_plan";

// The platform sets no limit on a store's resources of one type; this is
// far past any store, so only a store whose pages never end reaches it.
constexpr std::uint64_t kMaxResources = 10'000'000;
constexpr double kPageSize = 250;
// What one page of 250 costs (resources.cpp): 3, and 3 a resource with its
// content, 2 with one market's translations only.
double page_cost(bool market) { return 3 + (market ? 2 : 3) * kPageSize; }

core::paging::PageWalk resource_pages() { return core::paging::PageWalk({kMaxResources, "resources of one type"}); }

// Whether there is a page after this one, with its resources counted
// against the `asked` its request asked for.
std::expected<bool, core::error::ShopifyError> next_page(core::paging::PageWalk& pages,
                                                         const TranslatableResourcePage& page, std::int32_t asked) {
    pages.asked(asked > 0 ? static_cast<std::uint64_t>(asked) : 0);
    for (const auto& r : page.nodes) pages.item(r.resourceId);
    const json::Value info{{"hasNextPage", page.hasNextPage},
                           {"endCursor", page.endCursor ? json::Value(*page.endCursor) : json::Value(nullptr)}};
    return pages.next(&info);
}

void report(const Reads& reads) {
    if (!reads.options.progress) return;
    const auto expected = std::max<std::uint64_t>(
        reads.read_now, static_cast<std::uint64_t>(reads.store_count.value_or(static_cast<double>(reads.file_resources))));
    const std::uint64_t total = std::max<std::uint64_t>(1, expected) * std::max<std::uint64_t>(1, reads.planned);
    reads.options.progress(std::min(total, reads.reads_done * expected + reads.read_now), total);
}

// How many resources of the type the store has: its own count for the types
// it counts, else the file's (a whole export names every one).
std::expected<double, AppError> resources_of_type(core::graphql::ShopifyClient& client, Reads& reads) {
    if (reads.store_count) return *reads.store_count;
    std::string_view field;
    if (reads.resource_type == "PRODUCT") field = "productsCount";
    else if (reads.resource_type == "COLLECTION") field = "collectionsCount";
    if (field.empty()) {
        reads.store_count = static_cast<double>(reads.file_resources);
    } else {
        auto counted = core::read_choice::store_count(client, field, kTarget);
        if (!counted) return std::unexpected(AppError(std::move(counted.error())));
        reads.store_count = *counted;
    }
    return *reads.store_count;
}

// What the lines of one bulk read have named: each resource once, and
// all of the type asked, so that no line stands for another resource whose
// id ends in the same number.
class BulkLines {
public:
    explicit BulkLines(std::string_view resource_type) : type_(resource_type), word_(known_word(resource_type)) {}

    // Why the line's resource cannot be read as one of this read's; none when it can.
    std::optional<std::string> refusal(std::string_view id) {
        constexpr std::string_view kGid = "gid://shopify/";
        const std::string_view rest = id.starts_with(kGid) ? id.substr(kGid.size()) : std::string_view();
        const std::size_t slash = rest.find('/');
        const std::string_view word = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
        // A type whose ids the platform names otherwise is held to the read's first line.
        if (!word_) word_ = std::string(word);
        if (word.empty() || word != *word_) return "resource " + std::string(id) + " is not of type " + type_;
        const std::string_view tail = rest.substr(slash + 1);
        std::uint64_t number = 0;
        // As a number where it is one as written ("007" is not "7"): a set of numbers is a fraction of one of texts.
        const bool numeric = !tail.empty() && tail.size() <= 19 && (tail[0] != '0' || tail.size() == 1) &&
                             std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (numeric) std::from_chars(tail.data(), tail.data() + tail.size(), number);
        const bool fresh = numeric ? numbers_.insert(number).second : others_.insert(std::string(id)).second;
        if (!fresh) return "resource " + std::string(id) + " is listed twice";
        return std::nullopt;
    }

private:
    // The word of the platform's global ids of the types whose ids are known.
    static std::optional<std::string> known_word(std::string_view type) {
        static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
            {"PRODUCT", "Product"},           {"COLLECTION", "Collection"}, {"PRODUCT_OPTION", "ProductOption"},
            {"PRODUCT_OPTION_VALUE", "ProductOptionValue"}, {"METAFIELD", "Metafield"}, {"METAOBJECT", "Metaobject"},
            {"MEDIA_IMAGE", "MediaImage"},
        };
        for (const auto& [t, w] : kWords)
            if (t == type) return std::string(w);
        return std::nullopt;
    }

    std::string type_;
    std::optional<std::string> word_;
    std::unordered_set<std::uint64_t> numbers_;  // the ids' numbers, for ids that end in one
    std::unordered_set<std::string> others_;
};

bool may_bulk(const Reads& reads) {
    // The type is written into the bulk query's text, so only a type name goes.
    return reads.options.bulk && is_resource_type_name(reads.resource_type);
}

// Whether the rest of a read, `read` resources in, is sooner by one bulk
// query than by the pages left at `took` seconds each.
std::expected<bool, AppError> bulk_is_sooner(core::graphql::ShopifyClient& client, Reads& reads, bool market,
                                             double read, double took) {
    // Without the bucket's figures nothing is measured: requests, as the lookups do.
    if (!client.pacer().figures()) return false;
    auto total = resources_of_type(client, reads);
    if (!total) return std::unexpected(std::move(total.error()));
    const double pages = std::max(1.0, std::ceil(std::max(0.0, *total - read) / kPageSize));
    const auto by_requests =
        core::read_choice::seconds_by_requests(client, pages * page_cost(market), static_cast<std::size_t>(pages), took);
    if (!by_requests) return false;
    const double by_bulk = core::read_choice::kBulkStartSeconds + *total * core::read_choice::kBulkSecondsPerProduct;
    log::info(kTarget, "translatable resources: requests or bulk",
              {log::field("requests_s", static_cast<long long>(*by_requests)),
               log::field("bulk_s", static_cast<long long>(by_bulk))});
    return *by_requests > by_bulk;
}

std::expected<void, AppError> read_by_bulk(core::graphql::ShopifyClient& client, Reads& reads,
                                           const std::optional<std::string>& market_id, const ResourceSink& sink) {
    core::read_choice::notice_bulk(reads.options);
    reads.read_now = 0;
    report(reads);
    json::fast::Parser parser;
    BulkLines lines(reads.resource_type);
    auto line_sink = [&](std::string_view line) -> std::expected<void, AppError> {
        auto value = json::parse(line, parser);
        std::optional<TranslatableResource> resource;
        if (value) resource = translatable_resource_from_value(*value);
        if (!resource) {
            log::error(kTarget, "bulk result line is not a resource");
            return std::unexpected(AppError::message(
                "The store's bulk lookup of translatable resources gave a line that is not a resource"));
        }
        if (auto why = lines.refusal(resource->resourceId)) {
            log::error(kTarget, "bulk result line is not readable", {log::display("reason", *why)});
            return std::unexpected(
                AppError::message("The store's bulk lookup of translatable resources is not readable: " + *why));
        }
        if (++reads.read_now > kMaxResources)
            return std::unexpected(AppError::message(
                "The store's bulk lookup of translatable resources gave more than 10,000,000 resources"));
        sink(std::move(*resource));
        if (reads.read_now % 250 == 0) report(reads);
        return {};
    };
    auto roots = [&](std::uint64_t n) {
        if (n > reads.read_now && reads.options.progress) {
            const std::uint64_t kept = reads.read_now;
            reads.read_now = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(reads.store_count.value_or(n)));
            report(reads);
            reads.read_now = kept;
        }
    };
    auto done = reads.options.bulk(client, build_translations_bulk_query(reads.resource_type, reads.target_locale, market_id),
                                   line_sink, roots);
    if (!done) return done;
    ++reads.bulk_operations;
    return {};
}

}  // namespace

std::expected<void, AppError> read_resources(core::graphql::ShopifyClient& client, Reads& reads,
                                             const std::optional<std::string>& market_id, const ResourceSink& sink) {
    const bool market = market_id.has_value();
    reads.read_now = 0;
    bool by_bulk = may_bulk(reads) && reads.options.always_bulk;
    core::pacing::Clock& clock = client.pacer().clock();
    auto pages = resource_pages();
    while (!by_bulk) {
        const auto started = clock.now();
        std::int32_t asked = 0;
        auto page = market ? fetch_market_translations(client, reads.resource_type, reads.target_locale, *market_id,
                                                       pages.cursor(), &asked)
                           : fetch_translatable_resources(client, reads.resource_type, reads.target_locale, 250,
                                                          pages.cursor(), &asked);
        if (!page) {
            // The waits for the bucket ran out: waiting longer would not read
            // the rest in time, one bulk query does.
            if (pages.pages() > 0 && may_bulk(reads) && page.error().display() == core::pacing::kBusyText) {
                log::warn(kTarget, "paged read ran out of waits; reading by bulk query");
                by_bulk = true;
                break;
            }
            return std::unexpected(std::move(page.error()));
        }
        const double took = core::pacing::Seconds(clock.now() - started).count();
        auto more = next_page(pages, *page, asked);
        if (!more) return std::unexpected(AppError(std::move(more.error())));
        reads.read_now += page->nodes.size();
        for (auto& r : page->nodes) sink(std::move(r));
        report(reads);
        if (!*more) break;
        if (pages.pages() == 1 && may_bulk(reads)) {
            auto sooner = bulk_is_sooner(client, reads, market, static_cast<double>(reads.read_now), took);
            if (!sooner) return std::unexpected(std::move(sooner.error()));
            by_bulk = *sooner;
        }
    }
    if (by_bulk) {
        auto done = read_by_bulk(client, reads, market_id, sink);
        if (!done) return done;
    }
    ++reads.reads_done;
    reads.read_now = 0;
    report(reads);
    return {};
}

}  // namespace quillnest::translations::live_reads
