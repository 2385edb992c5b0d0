// The catalogue's lookups of what a file names (the store's current
// products, the products of handles), given the bulk query they switch to
// for a large file and the export's names of metafield selections (the
// catalogue does not reach the bulk operations itself).
#pragma once

#include "core/call.hpp"

namespace quillnest::app {

core::call::Answer read_live_products_call(core::call::Call& c);
core::call::Answer resolve_product_handles_call(core::call::Call& c);

}  // namespace quillnest::app
