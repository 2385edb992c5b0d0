// The store's metaobject definitions (the first page and the definitions
// that metafield validations reference beyond it) and the metaobjects of
// one definition type.
#pragma once

#include <cstdint>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/call.hpp"
#include "core/error.hpp"
#include "core/graphql.hpp"
#include "http/client.hpp"
#include "json/record.hpp"

namespace quillnest::catalogue::metaobjects {

struct MetaobjectRow {
    std::string id;
    std::string handle;
    std::string displayName;
    std::string type;
};

inline constexpr std::string_view kListDefinitionsQuery =
    "\nquery ListMetaobjectDefinitions {\n"
    "    metaobjectDefinitions(first: 100) {\n"
    "        nodes {\n"
    "            id\n"
    "            type\n"
    "            name\n"
    "            metaobjectsCount\n"
    "        }\n"
    "    }\n"
    "}\n";

// The discovery reads each owner type's metafield definitions in a request
// of its own: the three in one document would cost 2256, over the
// platform's limit of 1000.
inline constexpr std::string_view kDiscoverProductQuery =
    "\nquery DiscoverReferencedMetaobjectDefinitions {\n"
    "    product: metafieldDefinitions(first: 250, ownerType: PRODUCT) {\n"
    "        nodes {\n"
    "            type { name }\n"
    "            validations { name value }\n"
    "        }\n"
    "    }\n"
    "}\n";
inline constexpr std::string_view kDiscoverVariantQuery =
    "\nquery DiscoverReferencedMetaobjectDefinitions {\n"
    "    variant: metafieldDefinitions(first: 250, ownerType: PRODUCTVARIANT) {\n"
    "        nodes {\n"
    "            type { name }\n"
    "            validations { name value }\n"
    "        }\n"
    "    }\n"
    "}\n";
inline constexpr std::string_view kDiscoverCollectionQuery =
    "\nquery DiscoverReferencedMetaobjectDefinitions {\n"
    "    collection: metafieldDefinitions(first: 250, ownerType: COLLECTION) {\n"
    "        nodes {\n"
    "            type { name }\n"
    "            validations { name value }\n"
    "        }\n"
    "    }\n"
    "}\n";

// The items each page of the query below asks for.
inline constexpr std::uint64_t kMetaobjectsPage = 250;
inline constexpr std::string_view kFetchMetaobjectsQuery =
    "\nquery FetchMetaobjects($type: String!, $cursor: String) {\n"
    "    metaobjects(type: $type, first: 250, after: $cursor) {\n"
    "        pageInfo {\n"
    "            hasNextPage\n"
    "            endCursor\n"
    "        }\n"
    "        nodes {\n"
    "            id\n"
    "            handle\n"
    "            displayName\n"
    "            type\n"
    "        }\n"
    "    }\n"
    "}\n";

inline constexpr std::size_t kResolveBatch = 50;

// Requested costs: a connection 2 plus its page size times its node's cost.
inline constexpr double kListDefinitionsCost = 102;
inline constexpr double kDiscoverCost = 752;  // each definition with its type and validations
inline constexpr double kFetchMetaobjectsCost = 253;

struct BatchQuery {
    std::string query;
    json::Value variables;
};

// The Resolve request of one batch (1 to 50 ids): alias dN answers the N-th id.
BatchQuery build_definition_batch_query(const std::vector<std::string>& ids);

// The rows of a nodes array, in order; nodes without text id, type and name are dropped.
std::vector<core::graphql::MetaobjectDefinitionRow> collect_metaobject_definition_rows(const json::Value& nodes);

std::expected<std::vector<core::graphql::MetaobjectDefinitionRow>, core::error::AppError> list_metaobject_definitions(
    std::string_view domain, std::string token, const http::Routing& routing = {});

std::expected<std::vector<MetaobjectRow>, core::error::AppError> fetch_metaobjects(std::string_view domain,
                                                                             std::string token,
                                                                             std::string_view type_name,
                                                                             const http::Routing& routing = {});

core::call::Answer list_metaobject_definitions_call(core::call::Call& c);
core::call::Answer fetch_metaobjects_call(core::call::Call& c);

}  // namespace quillnest::catalogue::metaobjects

namespace quillnest::json {
template <>
struct Record<catalogue::metaobjects::MetaobjectRow> {
    using R = catalogue::metaobjects::MetaobjectRow;
    static constexpr std::string_view name = "MetaobjectRow";
    static constexpr auto fields = std::tuple{field("id", &R::id), field("handle", &R::handle),
                                              field("displayName", &R::displayName), field("type", &R::type)};
};
}  // namespace quillnest::json
