#!/usr/bin/env bash
# Configures and builds the fuzz targets with clang in their own folder.
# Usage: tests/fuzz/build.sh [build folder] [jobs]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=${1:-$root/build-fuzz}
jobs=${2:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}
cxx=${QUILLNEST_FUZZ_CXX:-clang++-16}
cc=${QUILLNEST_FUZZ_CC:-clang-16}
args=(-DQUILLNEST_FUZZ=ON "-DCMAKE_CXX_COMPILER=$cxx" "-DCMAKE_C_COMPILER=$cc" "-DQUILLNEST_FUZZ_OPT=${QUILLNEST_FUZZ_OPT:--O1}")
if command -v ccache >/dev/null; then args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$root" -B "$dir" -G Ninja "${args[@]}" >/dev/null
cmake --build "$dir" --parallel "$jobs"
