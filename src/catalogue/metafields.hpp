// The store's metafield definitions of one owner type, and the definition
// record that the import planners read back from their arguments.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/call.hpp"
#include "core/error.hpp"
#include "http/client.hpp"
#include "json/record.hpp"

namespace quillnest::catalogue::metafields {

struct MetafieldDefinition {
    std::string id;
    std::string namespace_;
    std::string key;
    std::string name;
    std::optional<std::string> description;
    std::string type;  // the name of the definition's metafield type
};

// One page of at most 100 definitions, no page information asked for.
inline constexpr std::string_view kMetafieldDefsQuery =
    "query MetafieldDefs($owner: MetafieldOwnerType!) { metafieldDefinitions(first: 100, ownerType: $owner) { "
    "edges { node { id namespace key name description type { name } } } } }";
// Its requested cost: the connection 2 and 100 definitions of 2 (each with its type).
inline constexpr double kMetafieldDefsCost = 202;

// owner_type: "PRODUCT", "PRODUCTVARIANT" or "COLLECTION".
std::expected<std::vector<MetafieldDefinition>, core::error::AppError> fetch_metafield_definitions(
    std::string_view domain, std::string token, std::string_view owner_type, const http::Routing& routing = {});

core::call::Answer get_product_metafield_definitions_call(core::call::Call& c);
core::call::Answer get_variant_metafield_definitions_call(core::call::Call& c);
core::call::Answer get_collection_metafield_definitions_call(core::call::Call& c);

}  // namespace quillnest::catalogue::metafields

namespace quillnest::json {
// Written with all six keys (a missing description as null); read by key in
// any order or as an array of the six values in this order.
template <>
struct Record<catalogue::metafields::MetafieldDefinition> {
    using D = catalogue::metafields::MetafieldDefinition;
    static constexpr std::string_view name = "MetafieldDefinition";
    static constexpr auto fields =
        std::tuple{field("id", &D::id),     field("namespace", &D::namespace_),     field("key", &D::key),
                   field("name", &D::name), field("description", &D::description), field("type", &D::type)};
};
}  // namespace quillnest::json
