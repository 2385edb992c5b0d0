/*
 * Builds the bulk query for one resource type and locale, submits it through the GraphQL client
 * and returns a summary of the operation the server started. The call wrapper reads the arguments
 * and hands them on; the export function then checks the type name, fills the query template, puts
 * the job header in front and sends the result as a variable of a fixed mutation. The type check
 * has to come before the template is filled, because the type goes into the query without quotes.
 * The answer is read in steps, and each step that fails ends the call with its own error.
 */
#include "translations/bulk_export.hpp"

#include <initializer_list>
#include <utility>

#include "bulk/collections.hpp"
#include "bulk/job_meta.hpp"
#include "core/graphql.hpp"
#include "json/member.hpp"
#include "log/log.hpp"
#include "text/text.hpp"

namespace quillnest::translations {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::commands::translations_bulk";

using json::member;

// Both views borrow their text, so the strings behind them must outlive the fill_template call
// that uses them.
struct Placeholder {
    std::string_view name;
    std::string_view value;
};

// One pass over the template: an inserted value is never searched for a
// later placeholder, so a locale holding "__MARKET__" stays inside its literal.
std::string fill_template(std::string_view tmpl, std::initializer_list<Placeholder> placeholders) {
    std::string out;
    // Only a first guess at the size: the output grows past it when the values are longer than
    // their placeholders.
    out.reserve(tmpl.size());
    std::size_t i = 0;
    while (i < tmpl.size()) {
        const Placeholder* hit = nullptr;
        // The first match in list order wins, so a name that is a prefix of another would have to
        // come after it. Near the end of the template substr returns a shorter piece, which simply
        // fails to match. A name must not be empty: it would match everywhere and never advance
        // the index.
        for (const auto& p : placeholders)
            if (tmpl.substr(i, p.name.size()) == p.name) {
                hit = &p;
                break;
            }
        if (hit) {
            out += hit->value;
            i += hit->name.size();
        } else {
            out.push_back(tmpl[i++]);
        }
    }
    return out;
}

}  // namespace

// __MARKET__ sits directly behind the locale because its value brings its own leading comma, or is
// empty when no market is asked for. Each placeholder here needs an entry in
// build_translations_bulk_query, otherwise its name stays in the query as it is.
const std::string_view kBulkQueryTemplate =
    "{\n"
    "        translatableResources(resourceType: __TYPE__) {\n"
    "            edges {\n"
    "                node {\n"
    "                    resourceId\n"
    "                    translatableContent {\n"
    "                        key\n"
    "                        value\n"
    "                        digest\n"
    "                        locale\n"
    "                        type\n"
    "                    }\n"
    "                    translations(locale: \"__LOCALE__\"__MARKET__) {\n"
    "                        key\n"
    "                        value\n"
    "                        locale\n"
    "                        outdated\n"
    "                        updatedAt\n"
    "                        market { id name }\n"
    "                    }\n"
    "                }\n"
    "            }\n"
    "        }\n"
    "    }";

// Grouped, so that a resource's lines can never come apart.
const std::string_view kRunBulkQueryMutation =
    "\n"
    "        mutation RunBulkQuery($query: String!) {\n"
    "            bulkOperationRunQuery(query: $query, groupObjects: true) {\n"
    "                bulkOperation {\n"
    "                    id\n"
    "                    type\n"
    "                    status\n"
    "                    errorCode\n"
    "                    createdAt\n"
    "                    completedAt\n"
    "                    objectCount\n"
    "                    url\n"
    "                }\n"
    "                userErrors { field message }\n"
    "            }\n"
    "        }\n"
    "    ";

// Compares character ranges directly, so the result does not depend on the C locale. The empty
// test must stay first, since text[0] is read right after it. PRODUCT passes, while Product fails
// at its second character and _X at its first.
bool is_resource_type_name(std::string_view text) {
    if (text.empty() || text[0] < 'A' || text[0] > 'Z') return false;
    for (const char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// The resource type is inserted as given, so callers must have passed it through
// is_resource_type_name. The locale placeholder includes the quotes around it in the template,
// because the literal that replaces it has its own. With locale fr and market id 7 the arguments
// become (locale: "fr", marketId: "7"); without a market they end after "fr".
std::string build_translations_bulk_query(std::string_view resource_type, std::string_view target_locale,
                                          const std::optional<std::string>& market_id) {
    const std::string locale = bulk::collections::graphql_string_literal(target_locale);
    const std::string market =
        market_id ? ", marketId: " + bulk::collections::graphql_string_literal(*market_id) : std::string();
    return fill_template(kBulkQueryTemplate,
                         {{"__TYPE__", resource_type}, {"\"__LOCALE__\"", locale}, {"__MARKET__", market}});
}

std::expected<bulk::bulk_operation::BulkOperation, core::error::AppError> start_translations_bulk_export(
    std::string_view domain, std::string token, const std::string& resource_type, const std::string& target_locale,
    const std::optional<std::string>& market_id, const std::optional<std::string>& market_name,
    const http::Routing& routing) {
    // The span is opened before the token is moved into the client, so its length can still be
    // read. Only that length is logged, never the token itself.
    log::Span span(log::Level::Info, kTarget, "start_translations_bulk_export",
                   {log::field("domain", domain), log::display("market_id", text::quoted_optional(market_id)),
                    log::display("market_name", text::quoted_optional(market_name)),
                    log::field("token_len", static_cast<std::uint64_t>(token.size())),
                    log::field("resource_type", resource_type), log::field("target_locale", target_locale),
                    log::field("has_market", market_id.has_value())});
    auto client = core::graphql::ShopifyClient::create(domain, std::move(token), routing);
    if (!client) return std::unexpected(core::error::AppError(std::move(client.error())));
    // Guards the bare insertion into the query: braces, quotes or spaces in the type would
    // otherwise change the structure of the query.
    if (!is_resource_type_name(resource_type))
        return std::unexpected(core::error::AppError::message(
            "The resource type " + text::quoted(resource_type) +
            " is not a translatable resource type name (upper-case letters, digits and \"_\", such as PRODUCT)."));

    bulk::job_meta::JobMeta meta;
    meta.kind = "translations_export";
    meta.resource_type = resource_type;
    meta.target_locale = target_locale;
    // The header names a market only when both id and name are given, whereas the query is
    // narrowed by the id alone.
    if (market_id && market_name) meta.market = bulk::job_meta::JobMarket{*market_id, *market_name};
    std::string text =
        bulk::job_meta::prepend_meta_header(build_translations_bulk_query(resource_type, target_locale, market_id), meta);
    log::info(kTarget, "submitting translations bulk query",
              {log::field("query_body_len", static_cast<std::uint64_t>(text.size()))});

    // The whole text travels as a JSON variable, so it needs no escaping inside the mutation. Its
    // size was logged above because the string is moved from here.
    json::Value variables = json::Value::object();
    variables["query"] = std::move(text);
    auto data = client->execute(kRunBulkQueryMutation, std::move(variables));
    if (!data) return std::unexpected(core::error::AppError(std::move(data.error())));

    const json::Value* payload = member(*data, "bulkOperationRunQuery");
    if (!payload) {
        log::error(kTarget, "missing bulkOperationRunQuery in response");
        return std::unexpected(core::error::AppError::message("Unexpected response from bulkOperationRunQuery"));
    }
    // Looked at before bulkOperation, so that a refusal is reported with the server's own messages
    // and not as a missing operation. An absent or empty list counts as no refusal.
    if (const json::Value* errors = member(*payload, "userErrors"); errors && errors->is_array() && !errors->empty()) {
        const std::string joined = text::join(core::graphql::collect_user_error_messages(*errors), "; ");
        return std::unexpected(
            core::error::AppError::message("Bulk query rejected: " + joined + " (resource_type=" + resource_type + ")"));
    }
    const json::Value* op = member(*payload, "bulkOperation");
    if (!op) {
        log::error(kTarget, "missing bulkOperationRunQuery.bulkOperation in response");
        return std::unexpected(core::error::AppError::message("Bulk query started but no operation returned"));
    }
    return bulk::bulk_operation::summarize_bulk_operation(*op);
}

core::call::Answer start_translations_bulk_export_call(core::call::Call& c) {
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    auto resource_type = c.arg<std::string>("resourceType");
    auto target_locale = c.arg<std::string>("targetLocale");
    auto market_id = c.arg<std::optional<std::string>>("marketId");
    auto market_name = c.arg<std::optional<std::string>>("marketName");
    // All arguments are read before this single test, and the dereferences below depend on it. The
    // two market arguments are optional themselves, so after one dereference they may still be
    // empty.
    if (c.rejected()) return c.rejection();
    return core::call::answer(start_translations_bulk_export(*domain, std::move(*token), *resource_type, *target_locale,
                                                      *market_id, *market_name, c.services().routing));
}

}  // namespace quillnest::translations
