// The loopback store the bulk command tests script, with their token.
#pragma once

#include "support/loopback_store.hpp"

namespace quillnest::test {

inline constexpr const char* kToken = "shpat_bulk_secret_token";

using ScriptedStore = LoopbackStore;

}  // namespace quillnest::test
