/*
 * Asks the store's GraphQL API for locales and pages of translatable resources, and registers or
 * removes translations. A call wrapper takes the arguments, the function behind it opens a log
 * span, builds the variables and sends the query, and the reply's top field is checked before the
 * record readers get its content. Page reads all go through one sender, which may ask for fewer
 * resources than wanted to keep the query within a cost limit. Pages can be read on a client the
 * caller keeps, as the import plan does, while the other operations make one for each call and
 * move the token into it.
 */
#include "translations/resources.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/graphql.hpp"
#include "json/member.hpp"
#include "log/log.hpp"
#include "text/text.hpp"

namespace quillnest::translations {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::commands::translations";

using json::member;

// Starts from an explicit array, so an empty list is sent as [] and not as null, which the
// mutation's [String!]! would not accept.
json::Value string_array(const std::vector<std::string>& items) {
    json::Value a = json::Value::array();
    for (const auto& s : items) a.push_back(s);
    return a;
}

// The payload of one translations mutation: its top field, user errors, then the list.
std::expected<std::vector<Translation>, core::error::AppError> mutation_result(const json::Value& data, const char* field,
                                                                        std::string_view rejected_label) {
    const json::Value* payload = member(data, field);
    if (!payload) {
        log::error(kTarget, "missing " + std::string(field) + " in response");
        return std::unexpected(core::error::AppError::message("Unexpected response from " + std::string(field)));
    }
    // A reply can be well formed and still refuse the change, so the errors are looked at before
    // the list. Two messages come out as one text, such as "Register rejected: first; second".
    if (const json::Value* errors = member(*payload, "userErrors"); errors && errors->is_array() && !errors->empty())
        return std::unexpected(core::error::AppError::message(std::string(rejected_label) + " rejected: " +
                                                        text::join(core::graphql::collect_user_error_messages(*errors), "; ")));
    if (const json::Value* list = member(*payload, "translations")) return translations_from_values(*list);
    // A payload with neither errors nor a list counts as done, with no translations to show.
    return std::vector<Translation>{};
}

// A page of `translatableResources` from a reply's data; only a missing top field fails.
std::expected<TranslatableResourcePage, core::error::AppError> resource_page(const json::Value& data, std::string_view event) {
    const json::Value* top = member(data, "translatableResources");
    if (!top) {
        log::error(kTarget, "missing translatableResources in response");
        return std::unexpected(core::error::AppError::message("Unexpected response from translatableResources"));
    }
    // Starts as a last page: no cursor and hasNextPage false. A reply without pageInfo, or with
    // values of another type in it, therefore ends the caller's walk instead of failing it.
    TranslatableResourcePage page;
    if (const json::Value* edges = member(*top, "edges")) page.nodes = resources_from_edges(*edges);
    if (const json::Value* info = member(*top, "pageInfo")) {
        if (const json::Value* c = member(*info, "endCursor"); c && c->is_string()) page.endCursor = c->get<std::string>();
        if (const json::Value* h = member(*info, "hasNextPage"); h && h->is_boolean()) page.hasNextPage = h->get<bool>();
    }
    log::debug(kTarget, event,
               {log::field("count", static_cast<std::uint64_t>(page.nodes.size())),
                log::field("has_next_page", page.hasNextPage)});
    return page;
}

}  // namespace

// Each node brings two lists, its content and its translations, which is why resources_page
// charges 3 a resource. Adding another list here means raising that figure, and page_cost in
// live_reads.cpp with it. The selected names are the ones the records' field tables look up.
const std::string_view kResourcesQuery =
    "query Resources($type: TranslatableResourceType!, $first: Int!, $after: String, $locale: String!) {\n"
    "    translatableResources(resourceType: $type, first: $first, after: $after) {\n"
    "        edges {\n"
    "            node {\n"
    "                resourceId\n"
    "                translatableContent {\n"
    "                    key\n"
    "                    value\n"
    "                    digest\n"
    "                    locale\n"
    "                    type\n"
    "                }\n"
    "                translations(locale: $locale) {\n"
    "                    key\n"
    "                    value\n"
    "                    locale\n"
    "                    outdated\n"
    "                    updatedAt\n"
    "                }\n"
    "            }\n"
    "        }\n"
    "        pageInfo {\n"
    "            endCursor\n"
    "            hasNextPage\n"
    "        }\n"
    "    }\n"
    "}";

// Without translatableContent a resource costs 2 instead of 3, and its content list comes back
// empty. As updatedAt is not selected either, it has to stay optional in Translation.
const std::string_view kMarketTranslationsQuery =
    "query MarketTranslations($type: TranslatableResourceType!, $first: Int!, $after: String, $locale: String!, "
    "$marketId: ID!) {\n"
    "    translatableResources(resourceType: $type, first: $first, after: $after) {\n"
    "        edges {\n"
    "            node {\n"
    "                resourceId\n"
    "                translations(locale: $locale, marketId: $marketId) {\n"
    "                    key\n"
    "                    value\n"
    "                    locale\n"
    "                    outdated\n"
    "                }\n"
    "            }\n"
    "        }\n"
    "        pageInfo {\n"
    "            endCursor\n"
    "            hasNextPage\n"
    "        }\n"
    "    }\n"
    "}";

// The userErrors selection has to stay: without it mutation_result would take a refused change for
// a success. Both mutations select the same names under their top field, so one reader serves
// them.
const std::string_view kRegisterMutation =
    "mutation Register($resourceId: ID!, $translations: [TranslationInput!]!) {\n"
    "    translationsRegister(resourceId: $resourceId, translations: $translations) {\n"
    "        translations {\n"
    "            key\n"
    "            value\n"
    "            locale\n"
    "            outdated\n"
    "            updatedAt\n"
    "        }\n"
    "        userErrors {\n"
    "            field\n"
    "            message\n"
    "        }\n"
    "    }\n"
    "}";

// Names no market, unlike Register, where each input carries its own marketId.
const std::string_view kRemoveMutation =
    "mutation Remove($resourceId: ID!, $translationKeys: [String!]!, $locales: [String!]!) {\n"
    "    translationsRemove(resourceId: $resourceId, translationKeys: $translationKeys, locales: $locales) {\n"
    "        translations {\n"
    "            key\n"
    "            value\n"
    "            locale\n"
    "            outdated\n"
    "            updatedAt\n"
    "        }\n"
    "        userErrors {\n"
    "            field\n"
    "            message\n"
    "        }\n"
    "    }\n"
    "}";

// The marketId key is written even when there is no market, as an explicit null.
json::Value translation_input_value(const TranslationInput& input) {
    json::Value v = json::Value::object();
    v["key"] = input.key;
    v["value"] = input.value;
    v["locale"] = input.locale;
    v["translatableContentDigest"] = input.translatableContentDigest;
    v["marketId"] = input.marketId ? json::Value(*input.marketId) : json::Value(nullptr);
    return v;
}

// No wish gives 50, and the rest is held to 1..250, the platform's largest page: 0 or -5 gives 1,
// 1000 gives 250.
int page_size(std::optional<std::int32_t> first) {
    if (!first) return 50;
    return std::clamp<std::int32_t>(*first, 1, 250);
}

// The keys have to match the variables declared in the page queries. A null `after` asks for the
// first page. `first` is only a starting value here, as read_page writes the size it really sends
// over it.
json::Value resources_variables(std::string_view resource_type, std::string_view target_locale, int first,
                                const std::optional<std::string>& after) {
    json::Value v = json::Value::object();
    v["after"] = after ? json::Value(*after) : json::Value(nullptr);
    v["first"] = first;
    v["locale"] = std::string(target_locale);
    v["type"] = std::string(resource_type);
    return v;
}

std::expected<std::vector<ShopLocale>, core::error::AppError> list_shop_locales(std::string_view domain, std::string token,
                                                                          const http::Routing& routing) {
    log::Span span(log::Level::Info, kTarget, "list_shop_locales",
                   {log::field("domain", domain), log::field("token_len", static_cast<std::uint64_t>(token.size()))});
    auto client = core::graphql::ShopifyClient::create(domain, std::move(token), routing);
    if (!client) return std::unexpected(core::error::AppError(std::move(client.error())));
    auto data = client->execute(kLocalesQuery, nullptr);
    if (!data) return std::unexpected(core::error::AppError(std::move(data.error())));
    const json::Value* list = member(*data, "shopLocales");
    // The list reader would take a value that is not an array for an empty list, so the shape is
    // checked here. That keeps a malformed reply apart from a list without entries.
    if (!list || !list->is_array()) {
        log::error(kTarget, "missing shopLocales in response");
        return std::unexpected(core::error::AppError::message("Unexpected response from shopLocales"));
    }
    auto locales = shop_locales_from_values(*list);
    log::debug(kTarget, "fetched shop locales", {log::field("count", static_cast<std::uint64_t>(locales.size()))});
    return locales;
}

namespace {

// A page of `first` resources costs the connection 2, pageInfo 1 and each
// resource `each` (itself and its lists of content and translations).
constexpr double kPageCost = 3;

// Sends one page query, cut to the cost limit that execute_sized hands to the callback. `first` is
// the most resources wanted, and `each` has to be the cost of one resource in this very query.
// `asked`, which may be null, gets the size sent, so that a page walk can count the nodes against
// that and not against the size wanted.
std::expected<TranslatableResourcePage, core::error::AppError> read_page(core::graphql::ShopifyClient& client,
                                                                   std::string_view query, json::Value variables,
                                                                   int first, double each, std::string_view event,
                                                                   std::int32_t* asked) {
    core::graphql::Request sent;
    auto data = client.execute_sized(
        [&](double limit) {
            // The largest page whose cost stays within the limit. With a limit of 500 and 3 a
            // resource, 497 / 3 rounds down to 165, which costs 498. With 1000 it would be 332, so
            // a `first` of 250 decides and the cost is 753. A limit too small for even one
            // resource still asks for one, as a page of none would bring the walk no further.
            const int fit = static_cast<int>(std::max(1.0, std::floor((limit - kPageCost) / each)));
            variables["first"] = std::min(first, fit);
            // The variables are copied into the request and not moved, so the callback can be run
            // again with another limit and only `first` changes.
            return core::graphql::Request{std::string(query), variables,
                                          kPageCost + each * variables["first"].get<double>()};
        },
        &sent);
    if (!data) return std::unexpected(core::error::AppError(std::move(data.error())));
    // Reached on success only: after a failed query the caller's variable keeps the value it had.
    if (asked) *asked = sent.variables.value("first", 0);
    return resource_page(*data, event);
}

}  // namespace

namespace {

// Takes the token's length and not the token, so the text itself cannot reach the log from here.
// Optional values are written out as Some(250) or None.
log::Span resources_span(std::string_view domain, std::size_t token_len, std::optional<std::int32_t> first,
                         const std::optional<std::string>& after_cursor, const std::string& resource_type,
                         const std::string& target_locale) {
    return log::Span(log::Level::Info, kTarget, "fetch_translatable_resources",
                     {log::field("domain", domain),
                      log::display("first", first ? "Some(" + std::to_string(*first) + ")" : std::string("None")),
                      log::display("after_cursor",
                                   after_cursor ? "Some(" + text::quoted(*after_cursor) + ")" : std::string("None")),
                      log::field("token_len", static_cast<std::uint64_t>(token_len)),
                      log::field("resource_type", resource_type), log::field("target_locale", target_locale)});
}

// Where both overloads below meet. The clamped size is used twice, as the starting variable and as
// the upper bound for read_page, so an unclamped `first` goes no further than the log span.
std::expected<TranslatableResourcePage, core::error::AppError> resources_page(
    core::graphql::ShopifyClient& client, const std::string& resource_type, const std::string& target_locale,
    std::optional<std::int32_t> first, const std::optional<std::string>& after_cursor, std::int32_t* asked = nullptr) {
    const int size = page_size(first);
    return read_page(client, kResourcesQuery, resources_variables(resource_type, target_locale, size, after_cursor),
                     size, 3, "fetched translatable resources page", asked);
}

}  // namespace

// Runs on the caller's client, so a walk over many pages keeps one pacer. The choice between
// requests and bulk in live_reads.cpp reads that pacer's figures after the first page.
std::expected<TranslatableResourcePage, core::error::AppError> fetch_translatable_resources(
    core::graphql::ShopifyClient& client, const std::string& resource_type, const std::string& target_locale,
    std::optional<std::int32_t> first, const std::optional<std::string>& after_cursor, std::int32_t* asked) {
    auto span = resources_span(client.domain(), client.token().size(), first, after_cursor, resource_type, target_locale);
    return resources_page(client, resource_type, target_locale, first, after_cursor, asked);
}

// Reads one page on a client of its own. The caller is not told when the page was cut to fit the
// cost limit, so hasNextPage and endCursor say whether more follows, not a count below `first`.
std::expected<TranslatableResourcePage, core::error::AppError> fetch_translatable_resources(
    std::string_view domain, std::string token, const std::string& resource_type, const std::string& target_locale,
    std::optional<std::int32_t> first, const std::optional<std::string>& after_cursor, const http::Routing& routing) {
    // Has to come before the client is created, because the token is moved away there and its size
    // would no longer be the real one.
    auto span = resources_span(domain, token.size(), first, after_cursor, resource_type, target_locale);
    auto client = core::graphql::ShopifyClient::create(domain, std::move(token), routing);
    if (!client) return std::unexpected(core::error::AppError(std::move(client.error())));
    return resources_page(*client, resource_type, target_locale, first, after_cursor);
}

// Takes no page size: it wants 250 each time and leaves any cut to read_page. The resources come
// back with this market's translations and no content, so a caller that needs the digests gets
// them from fetch_translatable_resources.
std::expected<TranslatableResourcePage, core::error::AppError> fetch_market_translations(
    core::graphql::ShopifyClient& client, const std::string& resource_type, const std::string& target_locale,
    const std::string& market_id, const std::optional<std::string>& after_cursor, std::int32_t* asked) {
    log::Span span(log::Level::Info, kTarget, "fetch_market_translations",
                   {log::field("domain", client.domain()), log::field("market_id", market_id),
                    log::display("after_cursor", after_cursor ? "Some(" + text::quoted(*after_cursor) + ")" : std::string("None")),
                    log::field("token_len", static_cast<std::uint64_t>(client.token().size())),
                    log::field("resource_type", resource_type), log::field("target_locale", target_locale)});
    json::Value variables = resources_variables(resource_type, target_locale, 250, after_cursor);
    // Added here and not in resources_variables, since only the market query declares $marketId.
    variables["marketId"] = market_id;
    // The 2 stands for the resource and its one list. A full page costs 3 + 2 * 250 = 503, against
    // 753 with content. page_cost in live_reads.cpp works with the same figures, so the two have
    // to change together.
    return read_page(client, kMarketTranslationsQuery, std::move(variables), 250, 2,
                     "fetched market translations page", asked);
}

// Sends all the translations of one resource in a single mutation, in the order given. Locale and
// market belong to each input, so one call can mix them. An empty list is not held back: the
// request is sent all the same. What returns is the store's own list from the reply, not an echo
// of the inputs.
std::expected<std::vector<Translation>, core::error::AppError> register_translations(
    std::string_view domain, std::string token, const std::string& resource_id,
    const std::vector<TranslationInput>& translations, const http::Routing& routing) {
    log::Span span(log::Level::Info, kTarget, "register_translations",
                   {log::field("domain", domain), log::field("token_len", static_cast<std::uint64_t>(token.size())),
                    log::field("resource_id", resource_id),
                    log::field("count", static_cast<std::uint64_t>(translations.size()))});
    auto client = core::graphql::ShopifyClient::create(domain, std::move(token), routing);
    if (!client) return std::unexpected(core::error::AppError(std::move(client.error())));
    json::Value list = json::Value::array();
    for (const auto& t : translations) list.push_back(translation_input_value(t));
    json::Value variables = json::Value::object();
    variables["resourceId"] = resource_id;
    variables["translations"] = std::move(list);
    // Sent as it is, with no sizing: the cut to a cost limit is for page reads, and nothing here
    // splits a long list.
    auto data = client->execute(kRegisterMutation, std::move(variables));
    if (!data) return std::unexpected(core::error::AppError(std::move(data.error())));
    return mutation_result(*data, "translationsRegister", "Register");
}

// Keys and locales are two separate lists and not pairs: two keys with three locales name up to
// six translations in one request. To remove different keys in different locales, a caller has to
// make several calls.
std::expected<std::vector<Translation>, core::error::AppError> remove_translations(
    std::string_view domain, std::string token, const std::string& resource_id,
    const std::vector<std::string>& translation_keys, const std::vector<std::string>& locales,
    const http::Routing& routing) {
    log::Span span(log::Level::Info, kTarget, "remove_translations",
                   {log::field("domain", domain), log::display("translation_keys", text::quoted_list(translation_keys)),
                    log::display("locales", text::quoted_list(locales)),
                    log::field("token_len", static_cast<std::uint64_t>(token.size())),
                    log::field("resource_id", resource_id),
                    log::field("key_count", static_cast<std::uint64_t>(translation_keys.size())),
                    log::field("locale_count", static_cast<std::uint64_t>(locales.size()))});
    auto client = core::graphql::ShopifyClient::create(domain, std::move(token), routing);
    if (!client) return std::unexpected(core::error::AppError(std::move(client.error())));
    json::Value variables = json::Value::object();
    variables["locales"] = string_array(locales);
    variables["resourceId"] = resource_id;
    variables["translationKeys"] = string_array(translation_keys);
    auto data = client->execute(kRemoveMutation, std::move(variables));
    if (!data) return std::unexpected(core::error::AppError(std::move(data.error())));
    return mutation_result(*data, "translationsRemove", "Remove");
}

// The token is moved out of its argument, which nothing reads afterwards. Moving is sound only
// past the rejection check, as that is what vouches for the value being there.
core::call::Answer list_shop_locales_call(core::call::Call& c) {
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    if (c.rejected()) return c.rejection();
    return core::call::answer(list_shop_locales(*domain, std::move(*token), c.services().routing));
}

core::call::Answer fetch_translatable_resources_call(core::call::Call& c) {
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    auto resource_type = c.arg<std::string>("resourceType");
    auto target_locale = c.arg<std::string>("targetLocale");
    auto first = c.arg<std::optional<std::int32_t>>("first");
    auto after = c.arg<std::optional<std::string>>("afterCursor");
    if (c.rejected()) return c.rejection();
    // The star on `first` and `after` opens the argument, not the optional inside it. A call
    // without `first` thus passes none on, and page_size makes it 50; without `afterCursor` the
    // read starts at the first page.
    return core::call::answer(fetch_translatable_resources(*domain, std::move(*token), *resource_type, *target_locale, *first,
                                                    *after, c.services().routing));
}

core::call::Answer register_translations_call(core::call::Call& c) {
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    auto resource_id = c.arg<std::string>("resourceId");
    // The whole list is decoded before anything is sent, so a rejected argument leaves the store
    // unchanged and no part of the list is registered.
    auto list = c.arg<std::vector<TranslationInput>>("translations");
    if (c.rejected()) return c.rejection();
    return core::call::answer(register_translations(*domain, std::move(*token), *resource_id, *list, c.services().routing));
}

core::call::Answer remove_translations_call(core::call::Call& c) {
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    auto resource_id = c.arg<std::string>("resourceId");
    auto keys = c.arg<std::vector<std::string>>("translationKeys");
    auto locales = c.arg<std::vector<std::string>>("locales");
    // Comes before the client exists, so a call with a bad list removes nothing.
    if (c.rejected()) return c.rejection();
    return core::call::answer(
        remove_translations(*domain, std::move(*token), *resource_id, *keys, *locales, c.services().routing));
}

}  // namespace quillnest::translations
