#!/usr/bin/env bash
# The products import page with a 50,402-row file of the whole store, in the
# real window against the fake Admin API, as the window scenarios run it
# (root: a private network namespace; see tests/e2e/run.sh):
#   bench/import_page.sh [build folder] [rounds]
# Each round starts every executable in turn (the build's, then BENCH_VS,
# ":"-separated) and prints the time from choosing the file to the plan on
# screen and the longest stretch without a painted frame, with the load.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
build="$(cd "${1:-$repo/build-release}" && pwd)"
export BENCH_RUNS="${2:-5}"
export BENCH_EXES="$build/quillnest${BENCH_VS:+:$BENCH_VS}"
# The scenario folder is named from tests/e2e.
export E2E_SCENARIO_DIR=../../bench/window
exec bash "$repo/tests/e2e/run.sh" "$build"
