#!/usr/bin/env bash
# Start-to-first-paint of the window: the time from starting `skyvane` until the page has painted
# in the window (the pixel at 640,200 is none of the X server's black, an empty white view and
# the empty GTK window's grey),
# under Xvfb with a fresh home for each run. Target: under 1.2 s.
#
#   bash bench/first_paint.sh [BUILD_DIR] [RUNS] [report]
#
# With "report" it only prints the times; otherwise a median over the target fails.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
mode=${3:-check}
source "$(dirname "$0")/../tests/window/window_lib.sh"
start_session

times=()
for run in $(seq "$runs"); do
  rm -rf "$HOME" && mkdir -p "$HOME" "$TMPDIR"
  "$build/skyvane-xtool" first-paint 640 200 15000 f6f5f4 2>/dev/null >"$work/paint" &
  watcher=$!
  start_app "$build/skyvane"
  wait "$watcher" || fail "run $run: the window did not paint within 15 s"
  times+=("$(cat "$work/paint")")
  window=$(wait_window '^Skyvane - Zepwatch$')
  "$build/skyvane-xtool" close "$window"
  wait_app 20
  [ "$app_status" = "0" ] || fail "run $run: exit status $app_status"
  # Let the X server forget the window before the next run looks at the screen.
  for _ in $(seq 50); do [ "$("$build/skyvane-xtool" pixel 640 200)" = "000000" ] && break; sleep 0.02; done
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
median=${sorted[$((runs / 2))]}
echo "start to first paint (ms): ${times[*]}; median $median; target 1200"
[ "$mode" = report ] || [ "$median" -lt 1200 ] || { echo "median start-to-first-paint ${median} ms is over the 1.2 s target" >&2; exit 1; }
