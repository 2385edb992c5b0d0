// The label scan's pass over the result file, in runs of whole lines on
// worker threads: a run is checked for UTF-8 and searched for metaobject
// ids as a whole, and only its lines that may hold one are read as JSON.
// It finds what one pass line by line finds, with the same failures.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "core/error.hpp"
#include "download/metaobject_cache.hpp"
#include "download/metaobject_resolve.hpp"
#include "http/client.hpp"

namespace quillnest::download::label_scan {

// The metaobject ids of the file that the map has no label for, as
// metaobject_resolve::scan_unresolved_metaobject_gids answers them.
std::expected<metaobject_resolve::GidSet, core::error::ChainedError> scan_unresolved_gids(
    const std::string& url, const metaobject_cache::MetaobjectLabelMap& labels, const http::Routing& routing = {},
    std::size_t run_bytes = 1 << 20);

}  // namespace quillnest::download::label_scan
