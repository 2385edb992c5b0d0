// The longest line the line-bound tests let the readers hold: small, so that
// they show the rule in moments, or the product's own 64 MiB when
// QUILLNEST_REAL_LINE_BOUND is set (tests/real_bounds.sh, outside CI).
#pragma once

#include <cstddef>
#include <cstdlib>

#include "bulk/bulk_result_file.hpp"

namespace quillnest::test {

inline std::size_t line_bound() {
    return std::getenv("QUILLNEST_REAL_LINE_BOUND") ? bulk::bulk_result_file::kMaxLineBytes : std::size_t{64} << 10;
}

}  // namespace quillnest::test
