// The catalogue's lookups of what a file names (the store's current
// products, the products of handles), given the bulk query they switch to
// for a large file and the export's names of metafield selections (the
// catalogue does not reach the bulk operations itself).
#pragma once

#include "catalogue/live_products.hpp"
#include "core/call.hpp"

namespace quillnest::app {

// The store check's options as the command runs it: the bulk query it may
// turn to, the export's metafield names and its refusal of clashing ones.
catalogue::live_products::LookupOptions live_products_options();

core::call::Answer read_live_products_call(core::call::Call& c);
core::call::Answer resolve_product_handles_call(core::call::Call& c);

}  // namespace quillnest::app
