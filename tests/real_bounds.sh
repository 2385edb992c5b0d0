#!/usr/bin/env bash
# The line-bound tests at the product's own bound, lines of 64 MiB and more,
# which the suite runs at a small bound of its own to keep them quick. Not
# part of CI: under the sanitizers these take minutes.
#   tests/real_bounds.sh [build folder]   (default: build-asan)
# Every test named *LineLongerThanTheBound* reads its bound from
# tests/support/line_bound.hpp.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "${1:-$root/build-asan}"
export QUILLNEST_REAL_LINE_BOUND=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}
exec ctest --output-on-failure -R 'LineLongerThanTheBound'
