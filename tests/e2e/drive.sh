#!/usr/bin/env bash
# Under Xvfb: a private D-Bus session with its own keyring (the program keeps
# access tokens there), the driver, then the scenarios; each process is
# stopped by its id.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [[ -z "${E2E_IN_SESSION:-}" ]] && command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
  E2E_IN_SESSION=1 exec dbus-run-session -- bash "${BASH_SOURCE[0]}"
fi
keyring=""
if [[ -n "${E2E_IN_SESSION:-}" ]]; then
  export XDG_RUNTIME_DIR="$HOME/.run"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets > "$E2E_ARTIFACTS/keyring.log" 2>&1 &
  keyring=$!
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true && break
    sleep 0.1
  done
fi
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
if [[ -n "$keyring" ]]; then
  kill "$keyring" 2>/dev/null
  wait "$keyring" 2>/dev/null
fi
exit "$status"
