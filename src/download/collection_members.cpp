/*
 * Collects the products cells of collections from a bulk result in which a collection's line is
 * followed by its products' lines. MembersReader opens a cell at a collection line and appends the
 * handles that follow, and take hands over the finished map. read_collection_members feeds it from
 * the followed operation, and products_cell looks a cell up by collection id.
 */
#include "download/collection_members.hpp"

#include "json/json.hpp"
#include "json/member.hpp"

namespace quillnest::download::collection_members {

std::expected<void, std::string> MembersReader::line(std::string_view text) {
    auto value = json::parse(text, parser_);
    if (!value) return std::unexpected("a members line is not JSON: " + value.error().display());
    if (!value->is_object()) return std::unexpected(std::string("a members line is not an object"));
    if (const std::string* parent = json::text_member(*value, "__parentId")) {
        // The parent must be the latest collection; one listed earlier is refused as well, because
        // its cell is already closed.
        if (!current_ || *parent != current_id_)
            return std::unexpected("the members of " + *parent + " do not follow their collection");
        // The products cell names each member by its handle, as the export writes it.
        const json::Value* handle = json::member(*value, "handle");
        // A product without a text handle is skipped and not counted, so it leaves no stray comma.
        if (!handle || !handle->is_string()) return {};
        if (members_of_current_++ > 0) current_->push_back(',');
        current_->append(handle->get_ref<const std::string&>());
        return {};
    }
    const std::string* id = json::text_member(*value, "id");
    if (!id) return std::unexpected(std::string("a collection of the members' read has no text id"));
    // try_emplace leaves an existing cell as it is, so a repeated id is reported without wiping
    // what was gathered for it.
    auto [at, fresh] = members_.cells.try_emplace(*id);
    if (!fresh) return std::unexpected("collection " + *id + " is listed twice in the members' read");
    current_id_ = *id;
    // An unordered_map keeps its elements in place when it grows, so the pointer stays good as
    // collections are added. A collection without product lines keeps an empty cell, which
    // products_cell tells apart from an unknown id.
    current_ = &at->second;
    members_of_current_ = 0;
    return {};
}

std::expected<CollectionMembers, core::error::AppError> read_collection_members(core::graphql::ShopifyClient& client,
                                                                                const std::string& op_id,
                                                                                const bulk::query_run::Bounds& bounds) {
    MembersReader reader;
    auto done = bulk::query_run::follow_bulk_query(
        client, op_id,
        [&](std::string_view text) -> std::expected<void, core::error::AppError> {
            // The reader fails with a plain sentence, which is wrapped here in the error type the
            // bulk follower expects.
            auto taken = reader.line(text);
            if (!taken) return std::unexpected(core::error::AppError::message(std::move(taken.error())));
            return {};
        },
        bounds);
    // After a failure the partly filled map is dropped with the reader, so no incomplete cells
    // reach the caller.
    if (!done) return std::unexpected(std::move(done.error()));
    return reader.take();
}

std::expected<std::string_view, std::string> products_cell(const CollectionMembers& members,
                                                           std::string_view collection_id) {
    auto at = members.cells.find(std::string(collection_id));
    if (at == members.cells.end())
        return std::unexpected("collection " + std::string(collection_id) +
                               " is not among the members the export read (made while it ran?): export again");
    // The view points into members, which must outlive its use.
    return std::string_view(at->second);
}

}  // namespace quillnest::download::collection_members
