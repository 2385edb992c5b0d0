#!/usr/bin/env bash
# Runs inside the private namespace that run.sh made: loopback only, a test
# CA over the system bundle, test store domains in /etc/hosts.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d /tmp/quillnest-e2e.XXXXXX)"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

ip link set lo up

# Every domain the fake store serves, from its seed: the stores' own domains,
# their primary hosts and their custom domains.
domains=()
seed="$E2E_REPO/tests/fake-admin/lib/seed.mjs"
if [[ -f "$seed" ]]; then
  mapfile -t domains < <(node --input-type=module -e '
    const { DEFAULT_SEEDS } = await import(process.argv[1]);
    const all = new Set();
    for (const [domain, data] of Object.entries(DEFAULT_SEEDS)) {
      all.add(domain);
      if (data.shop?.primaryDomainHost) all.add(data.shop.primaryDomainHost);
      for (const d of data.shop?.customDomains ?? []) all.add(d);
    }
    console.log([...all].join("\n"));' "$seed")
fi
((${#domains[@]})) || domains=(test-store.myshopify.com)

# Test CA and a server certificate for every test domain; no key outlives the run.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=quillnest e2e test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$work/ca.key" -out "$work/ca.crt" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=${domains[0]}" \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
san="$(printf 'DNS:%s,' "${domains[@]}")DNS:localhost,IP:127.0.0.1"
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" > "$work/ext.cnf"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.crt" -CAkey "$work/ca.key" -CAcreateserial \
  -days 2 -extfile "$work/ext.cnf" -out "$work/server.crt" 2>/dev/null

bundle=/etc/ssl/certs/ca-certificates.crt
cat "$bundle" "$work/ca.crt" > "$work/ca-bundle.crt"
mount --bind "$work/ca-bundle.crt" "$bundle"
{
  echo "127.0.0.1 localhost"
  for d in "${domains[@]}"; do echo "127.0.0.1 $d"; done
} > "$work/hosts"
mount --bind "$work/hosts" /etc/hosts

# A private home: the program's data folder, logs and store file live here,
# and web addresses open with a recorder instead of a browser.
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
export XDG_CACHE_HOME="$work/home/.cache"
unset XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
export E2E_OPENED="$work/opened.txt"
cat > "$work/record-url" <<REC
#!/bin/sh
printf '%s\n' "\$1" >> "$E2E_OPENED"
REC
chmod +x "$work/record-url"
cat > "$XDG_DATA_HOME/applications/e2e-recorder.desktop" <<DESK
[Desktop Entry]
Type=Application
Name=e2e recorder
Exec=$work/record-url %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;
NoDisplay=true
DESK
cat > "$XDG_CONFIG_HOME/mimeapps.list" <<MIME
[Default Applications]
x-scheme-handler/http=e2e-recorder.desktop
x-scheme-handler/https=e2e-recorder.desktop
x-scheme-handler/mailto=e2e-recorder.desktop
x-scheme-handler/tel=e2e-recorder.desktop
MIME

# The fake Admin API on port 443, when it is in the tree.
export E2E_FAKE_ADMIN=""
server="$E2E_REPO/tests/fake-admin/server.mjs"
if [[ -f "$server" && -d "$E2E_REPO/tests/fake-admin/node_modules" ]]; then
  node "$server" --port 443 --cert "$work/server.crt" --key "$work/server.key" \
    > "$work/fake-admin.out" 2> "$E2E_ARTIFACTS/fake-admin.log" &
  pids+=($!)
  for _ in $(seq 100); do
    if line="$(grep -m1 '^{' "$work/fake-admin.out" 2>/dev/null)"; then
      E2E_FAKE_ADMIN="$line"
      break
    fi
    sleep 0.1
  done
  if [[ -z "$E2E_FAKE_ADMIN" ]]; then
    echo "e2e: the fake Admin API did not report its ports (see $E2E_ARTIFACTS/fake-admin.log)" >&2
    E2E_FAKE_ADMIN=failed
  fi
fi

status=0
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$here/drive.sh" || status=$?
cp -r "$XDG_DATA_HOME/com.quillnest.quillnest/logs" "$E2E_ARTIFACTS/app-logs" 2>/dev/null || true
exit "$status"
