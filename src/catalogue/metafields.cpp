/*
 * Reads one page of metafield definitions for an owner type and flattens the nested reply into
 * plain definition records. The reply is decoded into private structs that mirror its JSON, guided
 * by the Record specialisations below, and fetch_metafield_definitions then moves their strings
 * into the public type. Three command entries share definitions_call and differ only in the owner
 * type they pass.
 */
#include "catalogue/metafields.hpp"

#include <utility>

#include "core/graphql.hpp"
#include "log/log.hpp"

namespace quillnest::catalogue::metafields {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::commands::metafields";

// The reply, decoded strictly: one bad node refuses the whole reply.
struct MetafieldType {
    std::string name;
};
struct MetafieldNode {
    std::string id;
    // The underscore is there because `namespace` is a C++ keyword; the Record below maps the
    // member to the JSON key "namespace".
    std::string namespace_;
    std::string key;
    std::string name;
    // Optional, so that a definition whose description is null still decodes under the strict
    // reading.
    std::optional<std::string> description;
    MetafieldType type;
};
struct MetafieldEdge {
    MetafieldNode node;
};
struct MetafieldEdges {
    std::vector<MetafieldEdge> edges;
};
// Together the structs follow the path metafieldDefinitions, edges, node, type, name. A change to
// the selection in kMetafieldDefsQuery has to be matched here and in the Records.
struct MetafieldDefsData {
    MetafieldEdges metafieldDefinitions;
};

}  // namespace
}  // namespace quillnest::catalogue::metafields

namespace quillnest::json {
namespace mf = catalogue::metafields;
// These specialisations must stand in the json namespace and ahead of the execute_typed call that
// uses them, which is why the metafields namespace is closed above and reopened below.
template <>
struct Record<mf::MetafieldType> {
    static constexpr std::string_view name = "MetafieldType";
    static constexpr auto fields = std::tuple{field("name", &mf::MetafieldType::name)};
};
template <>
struct Record<mf::MetafieldNode> {
    using N = mf::MetafieldNode;
    static constexpr std::string_view name = "MetafieldNode";
    static constexpr auto fields =
        std::tuple{field("id", &N::id),     field("namespace", &N::namespace_),     field("key", &N::key),
                   field("name", &N::name), field("description", &N::description), field("type", &N::type)};
};
template <>
struct Record<mf::MetafieldEdge> {
    static constexpr std::string_view name = "MetafieldEdge";
    static constexpr auto fields = std::tuple{field("node", &mf::MetafieldEdge::node)};
};
template <>
struct Record<mf::MetafieldEdges> {
    static constexpr std::string_view name = "MetafieldEdges";
    static constexpr auto fields = std::tuple{field("edges", &mf::MetafieldEdges::edges)};
};
template <>
struct Record<mf::MetafieldDefsData> {
    static constexpr std::string_view name = "MetafieldDefsData";
    static constexpr auto fields = std::tuple{field("metafieldDefinitions", &mf::MetafieldDefsData::metafieldDefinitions)};
};
}  // namespace quillnest::json

namespace quillnest::catalogue::metafields {

std::expected<std::vector<MetafieldDefinition>, core::error::AppError> fetch_metafield_definitions(
    std::string_view domain, std::string token, std::string_view owner_type, const http::Routing& routing) {
    auto client = core::graphql::ShopifyClient::create(domain, std::move(token), routing);
    if (!client) return std::unexpected(std::move(client.error()));

    json::Value variables = json::Value::object();
    // The key must match the `$owner` variable declared in the query.
    variables["owner"] = std::string(owner_type);
    auto data = client->execute_typed<MetafieldDefsData>(kMetafieldDefsQuery, std::move(variables), kMetafieldDefsCost);
    if (!data) return std::unexpected(std::move(data.error()));

    std::vector<MetafieldDefinition> out;
    out.reserve(data->metafieldDefinitions.edges.size());
    // The loop variable is a non-const reference so that the strings can be moved out; `data` is
    // not read again afterwards.
    for (auto& edge : data->metafieldDefinitions.edges) {
        auto& n = edge.node;
        // The values are positional and must follow the member order of MetafieldDefinition. Five
        // of the six are plain strings, so swapping two would still compile. The nested type
        // object is reduced to its name: `{"type": {"name": "x"}}` becomes type "x".
        out.push_back(MetafieldDefinition{std::move(n.id), std::move(n.namespace_), std::move(n.key), std::move(n.name),
                                          std::move(n.description), std::move(n.type.name)});
    }
    log::info(kTarget, "fetched metafield definitions",
              {log::field("owner", owner_type), log::field("count", out.size())});
    return out;
}

namespace {

core::call::Answer definitions_call(core::call::Call& c, std::string_view owner_type) {
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    if (c.rejected()) return c.rejection();
    // Opened before the next line moves the token, so that its length is still there to log.
    auto span = c.span({log::field("domain", *domain), log::field("token_len", token->size())});
    return core::call::answer(fetch_metafield_definitions(*domain, std::move(*token), owner_type, c.services().routing));
}

}  // namespace

// The literal is sent as a MetafieldOwnerType value, so it must be spelled exactly as the
// platform's enum has it.
core::call::Answer get_product_metafield_definitions_call(core::call::Call& c) { return definitions_call(c, "PRODUCT"); }
core::call::Answer get_variant_metafield_definitions_call(core::call::Call& c) { return definitions_call(c, "PRODUCTVARIANT"); }
core::call::Answer get_collection_metafield_definitions_call(core::call::Call& c) { return definitions_call(c, "COLLECTION"); }

}  // namespace quillnest::catalogue::metafields
