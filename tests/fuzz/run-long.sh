#!/usr/bin/env bash
# Long fuzzing runs, outside CI. Each target runs until it has made the asked
# number of executions or its time is up, niced, a few at a time, from a copy
# of its committed corpus. Prints per target the executions and the coverage
# libFuzzer reached; findings land in <work>/artifacts/.
#
# Usage: tests/fuzz/run-long.sh [-j parallel] [-n runs] [-t seconds] [-w work folder] [--merge] [target...]
#   --merge  folds what the runs found back into tests/fuzz/corpus/, kept minimal.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
jobs=3 runs=10000000 seconds=1800 work=/tmp/quillnest-fuzz merge=0 targets=()
while (($#)); do
  case $1 in
    -j) jobs=$2; shift ;;
    -n) runs=$2; shift ;;
    -t) seconds=$2; shift ;;
    -w) work=$2; shift ;;
    --merge) merge=1 ;;
    *) targets+=("$1") ;;
  esac
  shift
done

build=${QUILLNEST_FUZZ_BUILD:-$root/build-fuzz}
nice -n 19 "$here/build.sh" "$build" "$jobs" >&2
bin=$build/tests/fuzz
if ((${#targets[@]} == 0)); then
  for f in "$here"/fuzz_*.cpp; do
    n=$(basename "$f" .cpp)
    targets+=("${n#fuzz_}")
  done
fi
mkdir -p "$work/artifacts"

# A target's dictionary: <name>.dict, else the JSON one for targets that read JSON.
dict_for() {
  local name=$1
  if [[ -f $here/$name.dict ]]; then echo "$here/$name.dict"; return; fi
  case $name in
    rules_cell) echo "$here/search.dict" ;;
    text | domain | loopback_request | planners) ;;
    *) echo "$here/json.dict" ;;
  esac
}

run_one() {
  local name=$1 corpus=$work/corpus/$1 args=()
  mkdir -p "$corpus"
  cp -n "$here/corpus/$name"/* "$corpus"/ 2>/dev/null || true
  local dict
  dict=$(dict_for "$name")
  [[ -n $dict ]] && args+=("-dict=$dict")
  nice -n 19 "$bin/fuzz_$name" "$corpus" "${args[@]}" -runs="$runs" -max_total_time="$seconds" \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/$name-" >"$work/$name.log" 2>&1 || true
}

for name in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  echo "$(date -u +%H:%M:%S) start $name" >&2
  run_one "$name" &
done
wait

printf '%-22s %12s %8s %8s %s\n' target executions cov ft findings
for name in "${targets[@]}"; do
  log=$work/$name.log
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  execs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log" | tail -n 1)
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
  found=$(find "$work/artifacts" -name "$name-*" | wc -l)
  printf '%-22s %12s %8s %8s %s\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$found"
  if ((merge)); then
    fresh=$(mktemp -d)
    "$bin/fuzz_$name" -merge=1 -use_counters=0 "$fresh" "$here/corpus/$name" "$work/corpus/$name" >/dev/null 2>&1
    rm -rf "${here:?}/corpus/$name"
    mv "$fresh" "$here/corpus/$name"
  fi
done
