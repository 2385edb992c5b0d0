// Starting a collection export: the backend writes the collections bulk
// query from the chosen columns, the collection kind and a filter.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "bulk/bulk_operation.hpp"
#include "core/call.hpp"
#include "core/error.hpp"

namespace quillnest::bulk::collections {

enum class CollectionType { Both, Custom, Smart };

// "custom" and "smart" exactly; anything else is both kinds.
CollectionType collection_type_from(std::string_view text);

// Repeats dropped (first place wins), then "handle", "type", "rules" and
// "products" appended when missing.
std::vector<std::string> normalize_collection_columns(const std::vector<std::string>& columns);

// The text as a GraphQL string literal, quotes included: backslash, quote,
// line breaks and other control characters escaped; a lone surrogate (also
// in the 3-byte form ED A0..BF xx) and bytes that are not UTF-8 become U+FFFD.
std::string graphql_string_literal(std::string_view text);

// [A-Za-z0-9_-]+: what a metafield namespace or key may hold in a query.
bool is_metafield_name(std::string_view text);

// The member products as the bulk query selects them.
inline constexpr std::string_view kBulkMembers = " products { edges { node { id handle } } }";

// The fields of one collection the export selects for these columns
// (normalised first), with `members` where the member products go (empty:
// none). Fails with a sentence for a metafield column that cannot be put
// into a query, or for two metafield columns that share one alias.
std::expected<std::string, std::string> collection_selection(const std::vector<std::string>& columns,
                                                             std::string_view members);

// The bulk query, without header line; without `members` no kind selects
// the member products. Fails as collection_selection does.
std::expected<std::string, std::string> build_collections_query(const std::vector<std::string>& columns,
                                                                 CollectionType type, std::string_view filter,
                                                                 bool members = true);

// The members-only query of the custom collections the filter keeps: each
// collection's id, its member products after it.
std::string build_members_query(std::string_view filter);

// The label of the members' operation, one of the program's own reads.
inline constexpr std::string_view kMembersLabel = "Members of a collections export";

// One kind: one bulk query. Both kinds: the collections without their
// members, under a header naming a second query of the custom collections'
// members (submitted first; cancelled when the export's own is refused).
std::expected<bulk::bulk_operation::BulkOperation, core::error::AppError> start_bulk_collection_export(
    const http::Routing& routing, std::string_view domain, std::string token, bool include_row_hash,
    const std::vector<std::string>& columns, std::string_view collection_type, std::string_view filter_query);

core::call::Answer start_bulk_collection_export_call(core::call::Call& c);

}  // namespace quillnest::bulk::collections
