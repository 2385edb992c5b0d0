#!/usr/bin/env bash
# Runs each translations command through quillnest-invoke against the fake
# Admin API, inside a private network and mount namespace (root only): the
# test store's domain resolves to 127.0.0.1 there, the fake's test CA is
# bound over the system bundle and the fake listens on port 443.
#
#   tools/translations-demo.sh [BUILD_DIR]      (default: build)
#
# Every command and its answer is printed; the script stops at the first
# unexpected failure.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$repo/build}" && pwd)"
invoke="$build/tools/quillnest-invoke"
[[ -x "$invoke" ]] || invoke="$build/quillnest-invoke"
[[ -x "$invoke" ]] || { echo "no quillnest-invoke under $build" >&2; exit 2; }

if [[ "${QN_DEMO_INSIDE:-}" != 1 ]]; then
  exec env QN_DEMO_INSIDE=1 unshare --net --mount --fork bash "$0" "$build"
fi

work="$(mktemp -d /tmp/quillnest-translations-demo.XXXXXX)"
fake_pid=""
cleanup() {
  [[ -n "$fake_pid" ]] && { kill "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

ip link set lo up
store=test-store.myshopify.com
node "$repo/tests/fake-admin/server.mjs" --port 443 --no-http --tls-dir "$work/tls" > "$work/fake.out" 2> "$work/fake.err" &
fake_pid=$!
for _ in $(seq 100); do grep -q '^{' "$work/fake.out" 2>/dev/null && break; sleep 0.1; done
cat /etc/ssl/certs/ca-certificates.crt "$work/tls/ca.pem" > "$work/bundle.crt"
mount --bind "$work/bundle.crt" /etc/ssl/certs/ca-certificates.crt
printf '127.0.0.1 localhost\n127.0.0.1 %s\n' "$store" > "$work/hosts"
mount --bind "$work/hosts" /etc/hosts

export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache"
unset XDG_RUNTIME_DIR
mkdir -p "$HOME"
store_args='"domain":"test-store","token":"shpat_test_token"'

run() {  # run <command> <json members after the store's>
  local args="{$store_args${2:+,$2}}"
  echo "\$ quillnest-invoke $1 '$args'" >&2
  "$invoke" "$1" "$args"
}
field() { node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{let v=JSON.parse(s);for(const k of process.argv[1].split("."))v=v[k];console.log(typeof v==="string"?v:JSON.stringify(v))})' "$1"; }

run list_shop_locales
run fetch_translatable_resources '"resourceType":"PRODUCT","targetLocale":"fr","first":1' | tee "$work/page.json"
resource="$(field nodes.0.resourceId < "$work/page.json")"
digest="$(node -e 'const p=JSON.parse(require("fs").readFileSync(process.argv[1]));console.log(p.nodes[0].translatableContent.find(c=>c.key==="title").digest)' "$work/page.json")"
run register_translations "\"resourceId\":\"$resource\",\"translations\":[{\"key\":\"title\",\"value\":\"Titre\",\"locale\":\"fr\",\"translatableContentDigest\":\"$digest\",\"marketId\":null}]"
run remove_translations "\"resourceId\":\"$resource\",\"translationKeys\":[\"title\"],\"locales\":[\"fr\"]"

run start_translations_bulk_export '"resourceType":"PRODUCT","targetLocale":"fr","marketId":null,"marketName":null' | tee "$work/op.json"
op="$(field id < "$work/op.json")"
url=""
for _ in 1 2 3 4 5; do
  url="$(run get_bulk_operations | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{const o=JSON.parse(s).find(x=>x.id===process.argv[1]);console.log(o&&o.status==="Completed"?o.resultUrl:"")})' "$op")"
  [[ -n "$url" ]] && break
done
[[ -n "$url" ]] || { echo "the export did not complete" >&2; exit 1; }
run prepare_translations_download "\"url\":\"$url\",\"opId\":\"$op\",\"resourceType\":\"PRODUCT\",\"targetLocale\":\"fr\",\"marketName\":null"
csv="$work/translations-PRODUCT-fr.csv"
run write_translations_csv_filtered "\"opId\":\"$op\",\"destPath\":\"$csv\",\"resourceType\":\"PRODUCT\",\"targetLocale\":\"fr\",\"marketName\":null,\"filter\":{\"fields\":[\"title\"],\"statuses\":[],\"markets\":[]}"
echo "--- $csv" >&2
cat "$csv"
rows="$(node -e '
  const lines=require("fs").readFileSync(process.argv[1],"utf8").trim().split("\n").slice(1);
  console.log(JSON.stringify(lines.map(l=>{const c=l.split(",");c[7]="FR "+c[6];return c;})))' "$csv")"
run build_translation_import_plan "\"resourceType\":\"PRODUCT\",\"targetLocale\":\"fr\",\"headers\":[\"Type\",\"Identification\",\"Field\",\"Locale\",\"Market\",\"Status\",\"Default content\",\"Translated content\"],\"rows\":$rows"
