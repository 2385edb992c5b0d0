/*
 * Lists the store's metaobject definitions and reads all entries of one metaobject type. The
 * definition list has two phases: a direct query, then a search through metafield definitions for
 * referenced metaobject definitions which that query did not return, resolved by id in batches.
 * Only the first phase can fail the call; a failed second phase is logged and the first list is
 * returned alone. Entries are read page by page, with a PageWalk carrying the cursor and deciding
 * when to stop, and there a failure on any page fails the whole read.
 */
#include "catalogue/metaobjects.hpp"

#include <optional>
#include <unordered_set>
#include <utility>

#include "core/paging.hpp"
#include "json/member.hpp"
#include "log/log.hpp"

namespace quillnest::catalogue::metaobjects {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::commands::metaobjects";
constexpr std::string_view kDefinitionPrefix = "gid://shopify/MetaobjectDefinition/";
// The platform's limit of entries per metaobject definition.
constexpr std::uint64_t kMaxMetaobjects = 1'000'000;

using json::member;

// Accepts null so that the result of member() can be passed straight in; a missing key then simply
// compares unequal.
bool is_text(const json::Value* v, std::string_view expected) {
    return v && v->is_string() && v->get_ref<const std::string&>() == expected;
}

// Ids in the order first found, each once; the order is not part of the
// result's contract, first-found just keeps it stable.
class IdSet {
public:
    // The set decides whether the id is new and the vector keeps the order: inserting A, B, A
    // leaves A, B and returns false for the last.
    bool insert(const std::string& id) {
        if (!seen_.insert(id).second) return false;
        order_.push_back(id);
        return true;
    }
    bool empty() const { return order_.empty(); }
    std::size_t size() const { return order_.size(); }
    // Call this last: it empties the ordered list but not the set, so an id handed out here would
    // be refused if inserted again.
    std::vector<std::string> take() { return std::move(order_); }

private:
    std::unordered_set<std::string> seen_;
    std::vector<std::string> order_;
};

// Adds the definition ids that the metafield definitions of the reference
// types under `alias` point to through their validations and that the
// listed ids lack.
void collect_wanted(const json::Value& data, const char* alias, const std::unordered_set<std::string>& listed,
                    IdSet& wanted) {
    // Each level of the reply is checked before it is entered, and an absent or misshapen part
    // contributes nothing instead of failing the discovery.
    const json::Value* owner = member(data, alias);
    const json::Value* nodes = owner ? member(*owner, "nodes") : nullptr;
    if (!nodes || !nodes->is_array()) return;
    for (const auto& node : *nodes) {
        const json::Value* type = member(node, "type");
        const json::Value* type_name = type ? member(*type, "name") : nullptr;
        // Both the single reference and its list form name their target definition in the same
        // validation, so they are treated alike.
        if (!is_text(type_name, "metaobject_reference") && !is_text(type_name, "list.metaobject_reference")) continue;
        const json::Value* validations = member(node, "validations");
        if (!validations || !validations->is_array()) continue;
        for (const auto& v : *validations) {
            if (!is_text(member(v, "name"), "metaobject_definition_id")) continue;
            const json::Value* value = member(v, "value");
            if (!value || !value->is_string()) continue;
            const auto& id = value->get_ref<const std::string&>();
            // An id from the direct list already has its row, so resolving it again would put the
            // definition in the result twice. The prefix test keeps out values that are not
            // metaobject definition ids.
            if (!id.starts_with(kDefinitionPrefix) || listed.contains(id)) continue;
            wanted.insert(id);
        }
    }
}

// Discovery is best effort: the first failed request gives up the whole phase.
std::expected<std::vector<core::graphql::MetaobjectDefinitionRow>, core::error::ShopifyError> discover_referenced_definitions(
    core::graphql::ShopifyClient& client, const std::unordered_set<std::string>& listed) {
    // Each alias must be the one its query gives the result, because collect_wanted looks the
    // nodes up under that name.
    const std::pair<const char*, std::string_view> owners[] = {
        {"product", kDiscoverProductQuery}, {"variant", kDiscoverVariantQuery}, {"collection", kDiscoverCollectionQuery}};
    // One set serves all three owners, so a definition referenced by both a product and a variant
    // metafield is resolved once.
    IdSet found;
    for (const auto& [alias, query] : owners) {
        auto data = client.execute(query, nullptr, kDiscoverCost);
        if (!data) return std::unexpected(std::move(data.error()));
        collect_wanted(*data, alias, listed, found);
    }
    std::vector<std::string> wanted = found.take();
    std::vector<core::graphql::MetaobjectDefinitionRow> rows;
    // Nothing to resolve means no further request; build_definition_batch_query relies on getting
    // at least one id.
    if (wanted.empty()) return rows;

    log::debug(kTarget, "resolving referenced metaobject definitions in batches",
               {log::field("wanted", wanted.size())});
    rows.reserve(wanted.size());
    // Takes the ids in slices of kResolveBatch, the last one possibly shorter. If the batch size
    // were 50, 120 ids would go out as 0 to 49, 50 to 99 and 100 to 119.
    for (std::size_t start = 0; start < wanted.size(); start += kResolveBatch) {
        const std::size_t end = std::min(wanted.size(), start + kResolveBatch);
        std::vector<std::string> batch(wanted.begin() + static_cast<std::ptrdiff_t>(start),
                                       wanted.begin() + static_cast<std::ptrdiff_t>(end));
        auto q = build_definition_batch_query(batch);
        // The cost passed is one per definition in the batch, so a short last batch asks for less.
        auto reply = client.execute(q.query, std::move(q.variables), static_cast<double>(batch.size()));
        if (!reply) return std::unexpected(std::move(reply.error()));
        for (std::size_t j = 0; j < batch.size(); ++j) {
            // The aliases restart at d0 in each batch, so j indexes the batch and not `wanted`. An
            // id answered with null gets no row.
            const json::Value* node = member(*reply, ("d" + std::to_string(j)).c_str());
            if (!node || node->is_null()) continue;
            if (auto row = core::graphql::metaobject_definition_row_from_value(*node)) rows.push_back(std::move(*row));
        }
    }
    return rows;
}

}  // namespace

// Builds one query that looks up each id under its own alias. Two ids give the declarations `$id0:
// ID!, $id1: ID!`, the selections d0 and d1, and the variables id0 and id1. The ids travel as
// variables and are not written into the query text. `ids` must not be empty, as GraphQL allows
// neither an empty variable list nor an empty selection. The caller reads the reply by the same
// d-number, so the two must change together.
BatchQuery build_definition_batch_query(const std::vector<std::string>& ids) {
    std::string declarations;
    std::string selections;
    json::Value variables = json::Value::object();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string n = std::to_string(i);
        if (i) declarations += ", ";
        declarations += "$id" + n + ": ID!";
        selections += "  d" + n + ": metaobjectDefinition(id: $id" + n + ") { id type name metaobjectsCount }\n";
        variables["id" + n] = ids[i];
    }
    return {"query Resolve(" + declarations + ") {\n" + selections + "}", std::move(variables)};
}

std::vector<core::graphql::MetaobjectDefinitionRow> collect_metaobject_definition_rows(const json::Value& nodes) {
    std::vector<core::graphql::MetaobjectDefinitionRow> rows;
    if (!nodes.is_array()) return rows;
    for (const auto& node : nodes) {
        // A node that cannot be turned into a row is left out, so there may be fewer rows than
        // nodes.
        if (auto row = core::graphql::metaobject_definition_row_from_value(node)) rows.push_back(std::move(*row));
    }
    return rows;
}

std::expected<std::vector<core::graphql::MetaobjectDefinitionRow>, core::error::AppError> list_metaobject_definitions(
    std::string_view domain, std::string token, const http::Routing& routing) {
    auto client = core::graphql::ShopifyClient::create(domain, std::move(token), routing);
    if (!client) return std::unexpected(std::move(client.error()));

    auto data = client->execute(kListDefinitionsQuery, nullptr, kListDefinitionsCost);
    if (!data) return std::unexpected(std::move(data.error()));
    std::vector<core::graphql::MetaobjectDefinitionRow> rows;
    // Without the asked-for list the answer is unknown, not empty.
    auto defs = core::graphql::asked_field(*data, "metaobjectDefinitions");
    if (!defs) return std::unexpected(std::move(defs.error()));
    if (const json::Value* nodes = member(**defs, "nodes")) rows = collect_metaobject_definition_rows(*nodes);
    // Counted before discovered rows are appended, so that the final log can tell the two phases
    // apart.
    const std::size_t phase1 = rows.size();

    std::unordered_set<std::string> listed;
    for (const auto& r : rows) listed.insert(r.id);

    std::size_t discovered = 0;
    // Needs the complete `listed` set, since that is what keeps the two phases from overlapping;
    // the found rows can then be appended without another duplicate check.
    auto found = discover_referenced_definitions(*client, listed);
    if (found) {
        discovered = found->size();
        for (auto& r : *found) rows.push_back(std::move(r));
    } else {
        // The error goes no further than the log, and rows already resolved in earlier batches are
        // lost with it. In the closing log line, `discovered` is 0 both after a failure and when
        // nothing was found.
        log::warn(kTarget, "metaobject discovery via metafield validations failed; surfacing phase-1 only",
                  {log::display("error", core::error::display_error(std::move(found.error())).display())});
    }
    log::info(kTarget, "listed metaobject definitions",
              {log::field("phase1", phase1), log::field("discovered", discovered), log::field("total", rows.size())});
    return rows;
}

std::expected<std::vector<MetaobjectRow>, core::error::AppError> fetch_metaobjects(std::string_view domain,
                                                                             std::string token,
                                                                             std::string_view type_name,
                                                                             const http::Routing& routing) {
    auto client = core::graphql::ShopifyClient::create(domain, std::move(token), routing);
    if (!client) return std::unexpected(std::move(client.error()));

    std::vector<MetaobjectRow> rows;
    core::paging::PageWalk pages({kMaxMetaobjects, "metaobjects of one type", kMetaobjectsPage});
    std::uint64_t page = 0;
    while (true) {
        ++page;
        json::Value variables = json::Value::object();
        variables["type"] = std::string(type_name);
        // Sent as an explicit null while the walk holds no cursor, which asks for the first page.
        variables["cursor"] = pages.cursor() ? json::Value(*pages.cursor()) : json::Value(nullptr);
        auto data = client->execute(kFetchMetaobjectsQuery, std::move(variables), kFetchMetaobjectsCost);
        if (!data) return std::unexpected(std::move(data.error()));

        const json::Value* objects = member(*data, "metaobjects");
        // An error and not an empty page, because a reply without the field says nothing about
        // whether entries exist.
        if (!objects) return std::unexpected(core::error::AppError::message("metaobjects field missing from response"));
        if (const json::Value* nodes = member(*objects, "nodes"); nodes && nodes->is_array()) {
            for (const auto& node : *nodes) {
                const json::Value* id = member(node, "id");
                const json::Value* handle = member(node, "handle");
                const json::Value* name = member(node, "displayName");
                const json::Value* type = member(node, "type");
                // The walk is told of each node before the field checks below, so a node that
                // yields no row is still reported to it, with an empty id if it has no text one.
                pages.item(id && id->is_string() ? id->get_ref<const std::string&>() : "");
                // All four fields must be text; an entry lacking one is skipped and the page goes
                // on.
                if (!id || !id->is_string() || !handle || !handle->is_string() || !name || !name->is_string() ||
                    !type || !type->is_string())
                    continue;
                rows.push_back({id->get<std::string>(), handle->get<std::string>(), name->get<std::string>(),
                                type->get<std::string>()});
            }
        }
        const json::Value* info = member(*objects, "pageInfo");
        // The log tells what the store said, even when its cursor is unusable.
        const bool has_next = info && json::flag_member(*info, "hasNextPage");
        log::debug(kTarget, "metaobjects page fetched",
                   {log::field("page", page), log::field("running_total", rows.size()), log::field("has_next", has_next)});
        // Advances the walk to the cursor that the next pass sends. On an error the rows gathered
        // so far are dropped, so a partial list is not mistaken for the full one; false ends the
        // loop.
        auto more = pages.next(info);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
    }
    log::info(kTarget, "fetched metaobjects", {log::field("total", rows.size()), log::field("pages", page)});
    return rows;
}

core::call::Answer list_metaobject_definitions_call(core::call::Call& c) {
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    if (c.rejected()) return c.rejection();
    auto span = c.span({log::field("domain", *domain), log::field("token_len", token->size())});
    return core::call::answer(list_metaobject_definitions(*domain, std::move(*token), c.services().routing));
}

core::call::Answer fetch_metaobjects_call(core::call::Call& c) {
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    auto type_name = c.arg<std::string>("typeName");
    if (c.rejected()) return c.rejection();
    // The span takes the token's length before the call below moves the token.
    auto span = c.span({log::field("domain", *domain), log::field("token_len", token->size()),
                        log::field("type_name", *type_name)});
    // The type name is passed as a view, and the local argument it points into outlives the call.
    return core::call::answer(fetch_metaobjects(*domain, std::move(*token), *type_name, c.services().routing));
}

}  // namespace quillnest::catalogue::metaobjects
