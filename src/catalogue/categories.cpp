/*
 * Looks up each requested category name with its own paged search and then picks the match locally
 * from the candidates found. The names are handled one after another through one client, and the
 * results keep their order, one for each name, with a repeated name searched again. A name without
 * a match is a normal result with no gid, but a failed search ends the whole run and drops what
 * was resolved before it.
 */
#include "catalogue/categories.hpp"

#include <utility>

#include "core/graphql.hpp"
#include "core/paging.hpp"
#include "json/member.hpp"
#include "log/log.hpp"
#include "text/text.hpp"

namespace quillnest::catalogue::categories {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::commands::categories";
// Several times the platform's whole taxonomy (some ten thousand
// categories): only a store whose pages never end gives more to one search.
constexpr std::uint64_t kMaxSearchCategories = 50'000;

using json::member;

// Every page of one search, in reply order.
std::expected<std::vector<CategoryCandidate>, core::error::ShopifyError> search_candidates(core::graphql::ShopifyClient& client,
                                                                                     std::string_view search) {
    std::vector<CategoryCandidate> candidates;
    // The walk holds the cursor and the limit across requests. Each round reads cursor() for the
    // request, reports the page's nodes with item() and then lets next() decide from pageInfo.
    core::paging::PageWalk pages({kMaxSearchCategories, "categories for one search", kCatSearchPage});
    while (true) {
        json::Value variables = json::Value::object();
        variables["q"] = std::string(search);
        // The first request has no cursor yet and sends null, which asks for the first page.
        variables["cursor"] = pages.cursor() ? json::Value(*pages.cursor()) : json::Value(nullptr);
        auto data = client.execute(kCatSearchQuery, std::move(variables), kCatSearchCost);
        if (!data) return std::unexpected(std::move(data.error()));

        // A reply without the asked-for categories is no "not found".
        auto taxonomy = core::graphql::asked_field(*data, "taxonomy");
        if (!taxonomy) return std::unexpected(std::move(taxonomy.error()));
        auto asked = core::graphql::asked_field(**taxonomy, "categories");
        if (!asked) return std::unexpected(std::move(asked.error()));
        const json::Value* cats = *asked;
        if (const json::Value* nodes = member(*cats, "nodes"); nodes && nodes->is_array()) {
            for (const auto& node : *nodes) {
                const json::Value* id = member(node, "id");
                const json::Value* full = member(node, "fullName");
                // Each node is reported, one without a string id as an empty text, so the walk
                // also sees nodes that do not become candidates.
                pages.item(id && id->is_string() ? id->get_ref<const std::string&>() : "");
                if (id && id->is_string() && full && full->is_string())
                    candidates.push_back({id->get<std::string>(), full->get<std::string>()});
            }
        }
        // Two different ends: an error from the walk fails the search, while a false value means
        // that the last page has been read.
        auto more = pages.next(member(*cats, "pageInfo"));
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
    }
    return candidates;
}

}  // namespace

std::optional<std::string> find_category_by_name(std::string_view name, std::span<const CategoryCandidate> candidates) {
    const std::string_view wanted = text::trim(name);
    // A full pass for exact matches comes first, so a later exact match beats an earlier one that
    // differs in case: with "a > b" before "A > B", the name "A > B" gets the second id.
    for (const auto& c : candidates)
        if (c.fullName == wanted) return c.id;
    const std::string lowered = text::to_lower(wanted);
    for (const auto& c : candidates)
        if (text::to_lower(c.fullName) == lowered) return c.id;
    return std::nullopt;
}

std::expected<std::vector<CategoryResolution>, core::error::AppError> resolve_taxonomy_categories(
    std::string_view domain, std::string token, const std::vector<std::string>& names, const http::Routing& routing,
    const core::progress::Report& progress) {
    auto client = core::graphql::ShopifyClient::create(domain, std::move(token), routing);
    if (!client) return std::unexpected(std::move(client.error()));

    std::vector<CategoryResolution> results;
    results.reserve(names.size());
    std::size_t resolved = 0;
    for (const auto& name : names) {
        // Searched by its last segment, compared by the whole path.
        const std::size_t cut = name.rfind('>');
        // "Apparel > Shoes" has its last '>' at index 8, so the rest is " Shoes" and the search is
        // for "Shoes". A name without '>' is searched whole. Both branches are views into name,
        // which outlives them.
        const std::string_view last =
            cut == std::string::npos ? std::string_view(name) : std::string_view(name).substr(cut + 1);
        auto candidates = search_candidates(*client, text::trim(last));
        if (!candidates) return std::unexpected(std::move(candidates.error()));
        auto gid = find_category_by_name(name, *candidates);
        log::debug(kTarget, "category resolved", {log::field("full_name", name), log::field("resolved", gid.has_value())});
        if (gid) ++resolved;
        // The name is stored untrimmed, so the caller can find its own text again.
        results.push_back({name, std::move(gid)});
        // Called after the result is stored, and also for names without a match: three names
        // report 1 of 3, 2 of 3 and 3 of 3. An empty report is skipped.
        if (progress) progress(results.size(), names.size());
    }
    log::info(kTarget, "resolved taxonomy categories",
              {log::field("resolved", resolved), log::field("total", results.size())});
    return results;
}

core::call::Answer resolve_taxonomy_categories_call(core::call::Call& c) {
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    auto names = c.arg<std::vector<std::string>>("names");
    auto progress_id = c.arg<std::optional<std::string>>("progressId");
    if (c.rejected()) return c.rejection();
    auto span = c.span({log::field("domain", *domain), log::display("names", text::quoted_list(*names)),
                        log::field("token_len", token->size()), log::field("count", names->size())});
    // Must stay alive until the resolving call returns, because the report handed to it belongs to
    // this scope.
    core::progress::Scope progress(*c.services().progress, *progress_id,
                                   core::graphql::store_pacer(*domain, c.services().routing));
    return core::call::answer(
        resolve_taxonomy_categories(*domain, std::move(*token), *names, c.services().routing, progress.report()));
}

}  // namespace quillnest::catalogue::categories
