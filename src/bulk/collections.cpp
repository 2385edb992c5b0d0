/*
 * Writes the bulk query of a collection export and submits it under a job header. The call handler
 * reads the arguments and passes them to start_bulk_collection_export, which builds the query from
 * the inside out: collection_selection gives the fields, build_collections_query wraps them and
 * adds the filter. The query and the header both take their columns from
 * normalize_collection_columns, so they agree on names and order. An export of both kinds needs
 * two submissions in a fixed order, because the header of the second carries the id of the first.
 */
#include "bulk/collections.hpp"

#include <algorithm>
#include <optional>

#include "bulk/job_meta.hpp"
#include "bulk/operations.hpp"
#include "bulk/product_columns.hpp"
#include "http/charset.hpp"
#include "log/log.hpp"
#include "text/text.hpp"

namespace quillnest::bulk::collections {

namespace {

constexpr std::string_view kTarget = "quillnest_lib::commands::collections";

constexpr bulk::operations::SubmitTexts kTexts{kTarget, "collection bulk export rejected", "Collection export rejected: ",
                                   "collection bulk export queued"};
// Differs from kTexts only in the text for success: a refused members query is reported as a
// refused export, which is what the user started.
constexpr bulk::operations::SubmitTexts kMembersTexts{kTarget, "collection bulk export rejected",
                                                      "Collection export rejected: ",
                                                      "collection members bulk query queued"};

constexpr std::string_view kRuleSet =
    " ruleSet { appliedDisjunctively rules { column relation condition conditionObject { ... on "
    "CollectionRuleMetafieldCondition { metafieldDefinition { namespace key } } } } }";

bool contains(const std::vector<std::string>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

CollectionType collection_type_from(std::string_view text) {
    if (text == "custom") return CollectionType::Custom;
    if (text == "smart") return CollectionType::Smart;
    return CollectionType::Both;
}

std::vector<std::string> normalize_collection_columns(const std::vector<std::string>& columns) {
    std::vector<std::string> out;
    out.reserve(columns.size() + 4);
    for (const auto& c : columns)
        if (!contains(out, c)) out.push_back(c);
    // Appended last, so the chosen columns keep their places: title, type, title becomes title,
    // type, handle, rules, products.
    for (std::string_view needed : {"handle", "type", "rules", "products"})
        if (!contains(out, needed)) out.emplace_back(needed);
    return out;
}

namespace {

bool continuation(unsigned char c, unsigned char lo = 0x80, unsigned char hi = 0xBF) { return c >= lo && c <= hi; }

// The UTF-8 form of a surrogate code point (ED A0..BF 80..BF), as text made
// from UTF-16 code units one by one writes it; its value.
std::optional<char32_t> encoded_surrogate(std::string_view s, std::size_t i) {
    // Three bytes are needed from i on. The same test answers nullopt for an i past the end, so
    // well_formed may ask at i + 3 without a check of its own.
    if (i + 2 >= s.size() || static_cast<unsigned char>(s[i]) != 0xED) return std::nullopt;
    const auto b1 = static_cast<unsigned char>(s[i + 1]), b2 = static_cast<unsigned char>(s[i + 2]);
    // After ED, a second byte of 80..9F belongs to an ordinary character (U+D000 to U+D7FF), which
    // must pass through unchanged.
    if (!continuation(b1, 0xA0, 0xBF) || !continuation(b2)) return std::nullopt;
    // ED A0 BD gives 0xD000 | 0x800 | 0x3D = 0xD83D, and ED B8 80 gives 0xDE00.
    return 0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
}

// Writes the four-byte form whatever the value, so cp must lie in 0x10000..0x10FFFF. A joined
// surrogate pair does: the lowest pair gives 0x10000, the highest 0x10FFFF.
void append_utf8(std::string& out, char32_t cp) {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

// A document holds characters only: a surrogate pair written half by half
// becomes its character, a lone surrogate and any other byte that is not
// UTF-8 become U+FFFD, as the interface writes a lone UTF-16 surrogate.
std::string well_formed(std::string_view text) {
    // Each encoded surrogate starts with the byte ED, so text without one needs no joining.
    // Finding ED proves nothing yet, as ordinary characters can start with it too.
    if (text.find('\xED') == std::string_view::npos) return http::utf8_lossy(text);
    std::string joined;
    joined.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto high = encoded_surrogate(text, i);
        if (!high) {
            joined.push_back(text[i++]);
            continue;
        }
        // Only a high surrogate (below 0xDC00) may open a pair; a low one standing first counts as
        // lone. When a high one follows another, just the first is replaced, and the second gets
        // its own chance to pair.
        const auto low = *high < 0xDC00 ? encoded_surrogate(text, i + 3) : std::nullopt;
        if (low && *low >= 0xDC00) {
            // D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The six bytes of the
            // two halves become the four of one character.
            append_utf8(joined, 0x10000 + ((*high - 0xD800) << 10) + (*low - 0xDC00));
            i += 6;
        } else {
            joined += "\xEF\xBF\xBD";
            i += 3;
        }
    }
    // Joining copied other malformed bytes as they were; this pass replaces them. It has to come
    // second, since the encoded halves are not valid UTF-8 themselves and would be lost before
    // they could be joined.
    return http::utf8_lossy(joined);
}

}  // namespace

std::string graphql_string_literal(std::string_view raw) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::string text = well_formed(raw);
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size();) {
        // Where char is signed, a byte of 0x80 or more would be negative, pass the c < 0x20 test
        // below and index kHex out of range. As unsigned, the bytes of longer characters reach the
        // output unchanged.
        const auto c = static_cast<unsigned char>(text[i]);
        ++i;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 15]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
    return out;
}

bool is_metafield_name(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

std::expected<std::string, std::string> collection_selection(const std::vector<std::string>& columns,
                                                             std::string_view members) {
    // Callers may pass the raw column list: it is normalised here, and doing so to a list already
    // normalised changes nothing.
    const std::vector<std::string> cols = normalize_collection_columns(columns);
    auto has = [&](std::string_view name) { return contains(cols, name); };

    std::string selection = "id";
    for (std::string_view plain : {"handle", "title", "descriptionHtml", "sortOrder", "templateSuffix"})
        if (has(plain)) selection.append(" ").append(plain);
    // One selection serves both columns, so it is added once however many of the two are present.
    if (has("type") || has("rules")) selection += kRuleSet;
    selection += members;
    if (has("imageSrc") || has("imageAlt")) selection += " image { url altText }";
    if (has("seoTitle") || has("seoDescription")) selection += " seo { title description }";

    constexpr std::string_view kPrefix = "metafields.";
    for (const auto& column : cols) {
        // A column without the prefix, or with nothing after it, is no metafield and is passed
        // over. The same goes below for one without a second dot, such as "metafields.custom";
        // neither is an error.
        if (column.size() <= kPrefix.size() || !column.starts_with(kPrefix)) continue;
        const std::string_view rest = std::string_view(column).substr(kPrefix.size());
        // The first dot ends the namespace. "metafields.custom.a.b" gives "custom" and "a.b", and
        // the dot left in the key then makes the name check fail.
        const std::size_t dot = rest.find('.');
        if (dot == std::string_view::npos) continue;
        const std::string_view ns = rest.substr(0, dot);
        const std::string_view key = rest.substr(dot + 1);
        // Namespace and key go between quotes below without escaping. This check keeps a quote or
        // backslash from ending the literal early, and refuses empty parts as well.
        if (!is_metafield_name(ns) || !is_metafield_name(key)) {
            return std::unexpected("Cannot export the column " + text::quoted(column) +
                                   ": a metafield namespace and key may hold only ASCII letters, digits, \"_\" "
                                   "and \"-\".");
        }
        selection.append(" ").append(bulk::product_columns::metafield_alias(ns, key));
        selection.append(": metafield(namespace: \"").append(ns).append("\", key: \"").append(key);
        selection.append("\") { value type }");
    }
    // Compares the normalised list, so a column chosen twice is not held against itself.
    if (auto clash = bulk::operations::metafield_alias_clash(cols, false)) return std::unexpected(*clash);
    return selection;
}

namespace {

// "(query: ...)" for the kind and the user's filter; empty for both kinds
// without a filter.
std::string query_argument(CollectionType type, std::string_view filter) {
    const std::string_view trimmed = text::trim(filter);
    std::string query_filter;
    if (type == CollectionType::Both) {
        query_filter = trimmed;
    } else {
        // Smart with the filter "title:A OR title:B" gives collection_type:smart AND (title:A OR
        // title:B).
        query_filter = type == CollectionType::Custom ? "collection_type:custom" : "collection_type:smart";
        // The user's filter may hold OR terms: they must not loosen the kind term.
        if (!trimmed.empty()) query_filter.append(" AND (").append(trimmed).append(")");
    }
    if (query_filter.empty()) return {};
    // Escaped once, after the whole filter is put together: title:"A B" stands in the query as
    // title:\"A B\".
    return "(query: " + graphql_string_literal(query_filter) + ")";
}

}  // namespace

std::expected<std::string, std::string> build_collections_query(const std::vector<std::string>& columns,
                                                                 CollectionType type, std::string_view filter,
                                                                 bool members) {
    // Normalising always adds "products": every kind but smart selects its members.
    const bool with_members = members && type != CollectionType::Smart;
    // Smart collections go without members even when the caller asks for them. A failed selection
    // is returned as it is, with its sentence for the user.
    auto selection = collection_selection(columns, with_members ? kBulkMembers : std::string_view{});
    if (!selection) return selection;
    std::string out = "{ collections" + query_argument(type, filter);
    out.append(" { edges { node { ").append(*selection).append(" } } } }");
    return out;
}

std::string build_members_query(std::string_view filter) {
    // The kind is fixed to custom though the export covers both, and the user's filter applies
    // here as in the export's own query, so both parts follow the same restriction.
    std::string out = "{ collections" + query_argument(CollectionType::Custom, filter);
    out.append(" { edges { node { id").append(kBulkMembers).append(" } } } }");
    return out;
}

namespace {

// Both kinds: the collections without members, and the custom ones' members
// by a query of their own, submitted first so that the export's header can
// name it. Smart collections' members are their rules' result, which no cell
// shows; reading them costs the store a pass over its catalogue for each.
std::expected<bulk::bulk_operation::BulkOperation, core::error::AppError> submit_in_two_parts(
    core::graphql::ShopifyClient& client, std::string query, const bulk::job_meta::JobMeta& meta,
    std::string_view filter_query) {
    // The members query gets a header of its own, with another kind and a label, so that it can be
    // told apart from the export the user started.
    bulk::job_meta::JobMeta part;
    part.kind = "store_lookup";
    part.label = std::string(kMembersLabel);
    log::info(kTarget, "submitting collection members bulkOperationRunQuery");
    auto members = bulk::operations::submit_bulk_query(
        client, bulk::job_meta::prepend_meta_header(build_members_query(filter_query), part), kMembersTexts);
    if (!members) return members;
    // The export's header has to point at this operation, so the prefix alone does not count as an
    // id. Without one the export is not submitted.
    const bool named = members->id.starts_with(bulk::job_meta::kBulkOperationPrefix) &&
                       members->id.size() > bulk::job_meta::kBulkOperationPrefix.size();
    if (!named) {
        log::error(kTarget, "collection members bulk query has no id", {log::field("id", members->id)});
        return std::unexpected(core::error::AppError::message(
            "Collection export rejected: the store gave the members' bulk query no operation id"));
    }
    log::info(kTarget, "submitting collections bulkOperationRunQuery");
    auto op = bulk::operations::submit_bulk_query(client, bulk::job_meta::prepend_meta_header(query, meta, members->id),
                                                  kTexts);
    if (!op) {
        // Its members would be read for nothing.
        auto cancelled = bulk::operations::cancel_bulk_operation(client, members->id);
        // A failed cancellation is only logged. The caller still gets the reason why the export
        // itself was refused.
        if (!cancelled)
            log::warn(kTarget, "collection members bulk query not cancelled",
                      {log::field("id", members->id), log::display("error", cancelled.error().display())});
    }
    // The caller sees the export's operation alone; the members' operation is reachable through
    // the id in its header.
    return op;
}

}  // namespace

std::expected<bulk::bulk_operation::BulkOperation, core::error::AppError> start_bulk_collection_export(
    const http::Routing& routing, std::string_view domain, std::string token, bool include_row_hash,
    const std::vector<std::string>& columns, std::string_view collection_type, std::string_view filter_query) {
    auto client = core::graphql::ShopifyClient::create(domain, std::move(token), routing);
    if (!client) return std::unexpected(core::error::AppError(std::move(client.error())));
    const CollectionType type = collection_type_from(collection_type);
    // For both kinds the members are left out here, as submit_in_two_parts reads them by a
    // separate query.
    auto query = build_collections_query(columns, type, filter_query, type != CollectionType::Both);
    if (!query) return std::unexpected(core::error::AppError::message(std::move(query.error())));

    bulk::job_meta::JobMeta meta;
    meta.kind = "collections_export";
    meta.resource_type = "COLLECTION";
    meta.columns = normalize_collection_columns(columns);
    meta.include_row_hash = include_row_hash;
    // The header keeps the filter as typed, outer spaces included. A blank one is left unset, just
    // as query_argument treats it as no filter.
    if (!text::trim(filter_query).empty()) meta.filter_query = std::string(filter_query);
    if (type == CollectionType::Both) return submit_in_two_parts(*client, std::move(*query), meta, filter_query);

    log::info(kTarget, "submitting collections bulkOperationRunQuery");
    return bulk::operations::submit_bulk_query(*client, bulk::job_meta::prepend_meta_header(*query, meta), kTexts);
}

core::call::Answer start_bulk_collection_export_call(core::call::Call& c) {
    auto domain = c.arg<std::string>("domain");
    auto token = c.arg<std::string>("token");
    auto include_row_hash = c.arg<bool>("includeRowHash");
    auto columns = c.arg<std::vector<std::string>>("columns");
    auto collection_type = c.arg<std::string>("collectionType");
    auto filter_query = c.arg<std::string>("filterQuery");
    // Has to come before the arguments are dereferenced below.
    if (c.rejected()) return c.rejection();
    // Logs the token's length, not the token. The length is read here, before the token is moved
    // into the export.
    auto span = c.span({log::field("domain", *domain), log::display("columns", text::quoted_list(*columns)),
                        log::field("filter_query", *filter_query),
                        log::field("token_len", static_cast<std::uint64_t>(token->size())),
                        log::field("include_row_hash", *include_row_hash),
                        log::field("cols", static_cast<std::uint64_t>(columns->size())),
                        log::field("filter_len", static_cast<std::uint64_t>(filter_query->size())),
                        log::field("collection_type", *collection_type)});
    return core::call::answer(start_bulk_collection_export(c.services().routing, *domain, std::move(*token),
                                                    *include_row_hash, *columns, *collection_type, *filter_query));
}

}  // namespace quillnest::bulk::collections
