// The cells of a COLLECTION row: plain fields, the kind, the rules cell of a
// smart collection, the member handles of a custom one, image, SEO and
// metafield values (with metaobject labels).
#pragma once

#include <string>
#include <string_view>

#include "json/json.hpp"
#include "metaobject_cache.hpp"

namespace quillnest::collection_cells {

// The text of one export column for one re-nested collection record
// (its product lines under _children.Product). Unknown columns are empty.
std::string collection_cell(const json::Value& record, std::string_view column,
                            const metaobject_cache::MetaobjectLabelMap& labels);

}  // namespace quillnest::collection_cells
