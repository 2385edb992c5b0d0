/*
 * Walks a store's product search page by page and keeps the highest media count it meets. The call
 * wrapper takes its arguments from the request and hands them to the probe, which owns the client,
 * the page walk and the running maximum for one run. A failed request or page step ends the run
 * with its error, so a maximum over only some of the pages is never returned.
 */
#include "catalogue/image_probe.hpp"

#include <optional>
#include <utility>

#include "core/graphql.hpp"
#include "core/paging.hpp"
#include "json/member.hpp"
#include "log/log.hpp"
#include "text/text.hpp"

namespace quillnest::catalogue::image_probe {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::commands::image_probe";
// The platform sets no limit on a store's products; this is far past any
// catalogue, so only a store whose pages never end reaches it.
constexpr std::uint64_t kMaxProducts = 10'000'000;

using json::member;

}  // namespace

std::expected<std::uint32_t, core::error::AppError> probe_max_image_count(std::string_view domain, std::string token,
                                                                    std::string_view filter,
                                                                    const http::Routing& routing) {
    auto client = core::graphql::ShopifyClient::create(domain, std::move(token), routing);
    if (!client) return std::unexpected(std::move(client.error()));

    const std::string_view trimmed = text::trim(filter);
    // A filter of blanks only becomes null, while " tag:a " is sent as "tag:a".
    const json::Value q = trimmed.empty() ? json::Value(nullptr) : json::Value(std::string(trimmed));
    std::uint32_t max = 0;
    core::paging::PageWalk pages({kMaxProducts, "products", kProbeImagesPage});

    while (true) {
        // Built anew each round, since the request below takes the object by move.
        json::Value variables = json::Value::object();
        variables["q"] = q;
        // The first round has no cursor yet, and null starts the search at its beginning.
        variables["cursor"] = pages.cursor() ? json::Value(*pages.cursor()) : json::Value(nullptr);
        auto data = client->execute(kProbeImagesQuery, std::move(variables), kProbeImagesCost);
        if (!data) return std::unexpected(std::move(data.error()));

        const json::Value* products = member(*data, "products");
        if (!products) return std::unexpected(core::error::AppError::message("probe: no products in response"));

        // A page without an edge list adds no products, but its pageInfo still decides whether the
        // walk goes on.
        if (const json::Value* edges = member(*products, "edges"); edges && edges->is_array()) {
            for (const auto& edge : *edges) {
                const json::Value* node = member(edge, "node");
                const json::Value* id = node ? member(*node, "id") : nullptr;
                // Reported before the count is looked at, so a product skipped below still reaches
                // the walk, with an empty id if it has no text one.
                pages.item(id && id->is_string() ? id->get_ref<const std::string&>() : "");
                const json::Value* media = node ? member(*node, "mediaCount") : nullptr;
                const json::Value* count = media ? member(*media, "count") : nullptr;
                // A missing, negative or fractional count leaves the maximum as it was.
                if (!count || !count->is_number_unsigned()) continue;
                const auto n = static_cast<std::uint32_t>(count->get<std::uint64_t>());
                if (n > max) max = n;
            }
        }

        auto more = pages.next(member(*products, "pageInfo"));
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
    }

    log::info(kTarget, "probe_max_image_count complete", {log::field("max", static_cast<unsigned>(max))});
    // Zero also when nothing matched or no count could be read.
    return max;
}

core::call::Answer probe_max_image_count_call(core::call::Call& c) {
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    auto filter = c.arg<std::string>("filter");
    // Must come before the arguments are dereferenced below.
    if (c.rejected()) return c.rejection();
    // Only the token's length is logged, read here before the token is moved away.
    auto span = c.span({log::field("filter", *filter), log::field("token_len", token->size()),
                        log::field("domain", *domain)});
    return core::call::answer(probe_max_image_count(*domain, std::move(*token), *filter, c.services().routing));
}

}  // namespace quillnest::catalogue::image_probe
