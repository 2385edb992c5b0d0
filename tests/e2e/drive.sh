#!/usr/bin/env bash
# Under Xvfb: the driver, then the scenarios; the driver is stopped by its id.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
WebKitWebDriver --port=4444 > "$E2E_ARTIFACTS/webdriver.log" 2>&1 &
driver=$!
for _ in $(seq 50); do
  (exec 3<>/dev/tcp/127.0.0.1/4444) 2>/dev/null && break
  sleep 0.1
done
node "$here/scenarios.mjs"
status=$?
kill "$driver" 2>/dev/null
wait "$driver" 2>/dev/null
exit "$status"
