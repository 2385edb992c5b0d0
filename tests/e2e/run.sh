#!/usr/bin/env bash
# End-to-end scenarios: the real executable in a private network and mount
# namespace, its window under Xvfb, driven through WebKitWebDriver.
#   tests/e2e/run.sh [build folder]      (default: build-shell beside this repo's root)
# Prints "e2e: N passed, M failed" last and exits non-zero when any failed.
# Screenshots and logs go to <build folder>/e2e-artifacts, or to the empty or
# new folder E2E_ARTIFACTS names (several runs at once each need their own).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-${QUILLNEST_BUILD:-$repo/build-shell}}" && pwd)"

fail() {
  echo "e2e: $*" >&2
  echo "e2e: 0 passed, 1 failed"
  exit 1
}

exe="$build/quillnest"
[[ -x "$exe" ]] || fail "no executable at $exe (build the quillnest target first)"

for tool in WebKitWebDriver xvfb-run unshare ip openssl node; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup installs it)"
done
[[ "$(id -u)" == 0 ]] || fail "needs root for the private network namespace (CI runs as root)"

if [[ ! -d "$here/node_modules/selenium-webdriver" ]]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi

if [[ -n "${E2E_ARTIFACTS:-}" ]]; then
  artifacts="$E2E_ARTIFACTS"
  mkdir -p "$artifacts"
  [[ -z "$(ls -A "$artifacts")" ]] || fail "the artifacts folder $artifacts is not empty"
  artifacts="$(cd "$artifacts" && pwd)"
else
  artifacts="$build/e2e-artifacts"
  rm -rf "$artifacts"
  mkdir -p "$artifacts"
fi

export E2E_EXE="$exe" E2E_REPO="$repo" E2E_ARTIFACTS="$artifacts"
# The virtual display has no graphics card: WebKit's GPU drawing then runs on
# Mesa's software driver, whose worker thread has crashed the page's web
# process now and then ("session deleted because of page crash or hang").
# Skia's own CPU drawing paints the same pages without that driver.
export WEBKIT_SKIA_ENABLE_CPU_RENDERING=1
# --fork so the inner shell is the namespace's first process; the mounts
# made inside are private to it and vanish with it.
exec unshare --net --mount --fork bash "$here/inner.sh"
