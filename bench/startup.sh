#!/usr/bin/env bash
# Start-up time (process start to the page's first contentful paint) and
# resident memory of the idle window, under Xvfb.
#   bench/startup.sh [build folder] [runs] [modes]
# modes: "plain,automation" (default), "plain" or "automation". Plain starts
# the window directly with its start-up trace on and prints where the time
# goes; automation starts it through WebKitWebDriver as the end-to-end tests do.
# Each round first starts the floor, a bare WebKitGTK window (bench/startup_floor,
# built with -DQUILLNEST_BENCH=ON; BENCH_FLOOR names another), timed the plain way.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
build="$(cd "${1:-$repo/build-shell}" && pwd)"
runs="${2:-5}"
modes="${3:-plain,automation}"
[[ -x "$build/quillnest" ]] || { echo "bench: no executable at $build/quillnest" >&2; exit 1; }
floor="${BENCH_FLOOR:-$build/bench/startup_floor}"
[[ -x "$floor" ]] || { echo "bench: no floor program at $floor (configure with -DQUILLNEST_BENCH=ON)" >&2; exit 1; }
[[ -d "$repo/tests/e2e/node_modules/selenium-webdriver" ]] || (cd "$repo/tests/e2e" && npm ci --no-audit --no-fund --loglevel=error)

home="$(mktemp -d /tmp/quillnest-bench.XXXXXX)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export BENCH_EXE="$build/quillnest" BENCH_FLOOR="$(cd "$(dirname "$floor")" && pwd)/$(basename "$floor")" BENCH_VS="${BENCH_VS:-}" BENCH_RUNS="$runs" BENCH_MODES="$modes" NODE_PATH="$repo/tests/e2e/node_modules"
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  # A free port: other runs may share the machine.
  port=$(node -e "const s = require(\"net\").createServer().listen(0, \"127.0.0.1\", () => { console.log(s.address().port); s.close(); })")
  WebKitWebDriver --port=$port > /dev/null 2>&1 &
  driver=$!
  for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done
  BENCH_DRIVER_PID=$driver BENCH_PORT=$port node "'"$here"'/startup.mjs"
  status=$?
  kill $driver 2>/dev/null; wait $driver 2>/dev/null
  exit $status'
