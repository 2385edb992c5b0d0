// The store's current products before an import: the catalogue's lookup,
// given the bulk query it switches to for a large file and the export's
// names of metafield selections (the catalogue does not reach the bulk
// operations itself).
#pragma once

#include "core/call.hpp"

namespace quillnest::app {

core::call::Answer read_live_products_call(core::call::Call& c);

}  // namespace quillnest::app
