// The cells of a COLLECTION row: plain fields, the kind, the rules cell of a
// smart collection, the member handles of a custom one, image, SEO and
// metafield values (with metaobject labels).
#pragma once

#include <string>
#include <string_view>

#include "download/metaobject_cache.hpp"
#include "json/json.hpp"

namespace quillnest::download::collection_cells {

// The text of one export column for one re-nested collection record
// (its product lines under _children.Product). Unknown columns are empty.
std::string collection_cell(const json::Value& record, std::string_view column,
                            const download::metaobject_cache::MetaobjectLabelMap& labels);

// A smart collection has a rule set, whatever it holds.
bool is_smart(const json::Value& record);

}  // namespace quillnest::download::collection_cells
