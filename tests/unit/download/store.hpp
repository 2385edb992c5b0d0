// The loopback store the download tests script.
#pragma once

#include "support/loopback_store.hpp"

namespace quillnest::test {

using DownloadStore = LoopbackStore;

}  // namespace quillnest::test
