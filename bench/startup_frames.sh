#!/usr/bin/env bash
# The first seconds of a start, frame by frame, under Xvfb, for each case of
# saved theme over system theme: "dark over light" (a saved dark theme, the
# system light) and "light over dark" (GTK_THEME=Adwaita:dark).
#   bench/startup_frames.sh [build folder] [milliseconds]
# Every distinct frame of the window goes to <build folder>/startup-frames/
# <case>/ with frames.tsv (see bench/startup_frames.c); a summary of each
# case is printed: the frames' times, corner and centre colours.
# Needs bench/startup_frames (configure with -DQUILLNEST_BENCH=ON; BENCH_FRAMES names another).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
build="$(cd "${1:-$repo/build-release}" && pwd)"
ms="${2:-6000}"
[[ -x "$build/quillnest" ]] || { echo "bench: no executable at $build/quillnest" >&2; exit 1; }
frames="${BENCH_FRAMES:-$build/bench/startup_frames}"
[[ -x "$frames" ]] || { echo "bench: no frame recorder at $frames (configure with -DQUILLNEST_BENCH=ON)" >&2; exit 1; }
out="$build/startup-frames"
rm -rf "$out"
mkdir -p "$out"

run_case() {
  local name=$1 saved=$2 system=$3
  local home
  home="$(mktemp -d /tmp/quillnest-frames.XXXXXX)"
  mkdir -p "$home/data/com.quillnest.quillnest"
  printf '{"theme":"%s"}' "$saved" > "$home/data/com.quillnest.quillnest/stores.json"
  (
    export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
    unset GTK_THEME DBUS_SESSION_BUS_ADDRESS
    [[ $system == dark ]] && export GTK_THEME=Adwaita:dark
    xvfb-run -a -s "-screen 0 1280x1024x24" "$frames" "$out/$name" "$ms" "$build/quillnest"
  )
  rm -rf "$home"
  echo "== $name: saved $saved, system $system"
  column -t -s $'\t' "$out/$name/frames.tsv" | head -n 40
}

run_case saved-dark-system-light dark light
run_case saved-light-system-dark light dark
