// Labels the cache lacks, asked of the store while a download runs: a first
// pass over the result file finds every metaobject id without a label, and
// batched Resolve queries fetch their display names and handles.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "core/graphql.hpp"
#include "download/metaobject_cache.hpp"
#include "http/client.hpp"
#include "json/json.hpp"

namespace quillnest::download::metaobject_resolve {

using GidSet = std::unordered_set<std::string, download::metaobject_cache::TextHash, std::equal_to<>>;

inline constexpr std::size_t kBatchSize = 50;

// Streams the result file once and returns the metaobject ids in it that
// the map has no label for. Lines that are not JSON are skipped; a file
// that cannot be fetched or read fails with the download's own words (see
// result_stream.hpp).
std::expected<GidSet, core::error::ChainedError> scan_unresolved_metaobject_gids(const std::string& url,
                                                                          const download::metaobject_cache::MetaobjectLabelMap& labels,
                                                                          const http::Routing& routing = {});

// Adds every string of the value that is a metaobject id, also inside
// strings that hold JSON arrays; object keys are not searched.
void collect_metaobject_gids(const json::Value& value, GidSet& out);

// The same for one line of JSON text, without building a tree; a line that
// does not parse adds nothing.
void collect_metaobject_gids_in_line(std::string_view line, GidSet& out);

struct ResolveQuery {
    std::string document;
    json::Value variables;
};
// The Resolve document and variables for 1 to 50 ids.
ResolveQuery build_metaobject_resolve_query(std::span<const std::string> batch);

// Labels for the ids, in batches of 50 sent one after another. Any failed
// batch fails the whole lookup (with the store error's text).
std::expected<download::metaobject_cache::MetaobjectLabelMap, core::error::ChainedError> resolve_metaobject_labels(
    core::graphql::ShopifyClient& client, std::span<const std::string> ids);

}  // namespace quillnest::download::metaobject_resolve
