// The member products of a collections export's custom collections, read
// by the export's second bulk query and written into the rows of the
// export's own result: each collection's products cell, by its id.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>

#include "bulk/query_run.hpp"
#include "core/error.hpp"
#include "core/graphql.hpp"
#include "json/fast.hpp"

namespace quillnest::download::collection_members {

struct CollectionMembers {
    std::unordered_map<std::string, std::string> cells;  // collection id -> products cell
};

// Takes the members' result a line at a time: a collection line and then
// the lines of its products. A line that is not a JSON object, a
// collection without a text id or listed twice, and a product line that
// does not follow its collection fail with a sentence.
class MembersReader {
public:
    std::expected<void, std::string> line(std::string_view text);
    CollectionMembers take() { return std::move(members_); }

private:
    CollectionMembers members_;
    std::string current_id_;
    std::string* current_ = nullptr;
    std::size_t members_of_current_ = 0;
    json::fast::Parser parser_;
};

// Follows the members' operation to its end and reads its result.
std::expected<CollectionMembers, core::error::AppError> read_collection_members(
    core::graphql::ShopifyClient& client, const std::string& op_id, const bulk::query_run::Bounds& bounds = {});

// A custom collection's products cell; a sentence naming the collection
// when the members' read did not list it (made after that read began).
std::expected<std::string_view, std::string> products_cell(const CollectionMembers& members,
                                                           std::string_view collection_id);

}  // namespace quillnest::download::collection_members
