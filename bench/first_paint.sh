#!/usr/bin/env bash
# Start-to-first-paint of the window: the time from starting `skyvane` until the page has painted
# in the window (the pixel at 640,200 is none of the X server's black, an empty white view and
# the empty GTK window's grey), under Xvfb with a fresh home for each run, beside the same window
# showing the trivial fixture page (skyvane-fixture-window), run by turns. Target: the window
# within 1.15 times the fixture window.
#
#   bash bench/first_paint.sh [BUILD_DIR] [RUNS] [report]
#
# With "report" it only prints the times; otherwise a median ratio over the target fails.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
mode=${3:-check}
source "$(dirname "$0")/../tests/window/window_lib.sh"
start_session

# Prints the milliseconds from the start of window program $1 to its first paint.
first_paint() {
  rm -rf "$HOME" && mkdir -p "$HOME" "$TMPDIR"
  "$build/skyvane-xtool" first-paint 640 200 15000 f6f5f4 2>/dev/null >"$work/paint" &
  local watcher=$!
  start_app "$1"
  wait "$watcher" || fail "$(basename "$1"): the window did not paint within 15 s"
  local window
  window=$(wait_window '^Skyvane - Zepwatch$')
  "$build/skyvane-xtool" close "$window"
  wait_app 20
  [ "$app_status" = "0" ] || fail "$(basename "$1"): exit status $app_status"
  # Let the X server forget the window before the next run looks at the screen.
  for _ in $(seq 50); do [ "$("$build/skyvane-xtool" pixel 640 200)" = "000000" ] && break; sleep 0.02; done
  cat "$work/paint"
}

times=()
fixture_times=()
for run in $(seq "$runs"); do
  times+=("$(first_paint "$build/skyvane")")
  fixture_times+=("$(first_paint "$build/skyvane-fixture-window")")
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
w=$(median "${times[@]}")
f=$(median "${fixture_times[@]}")
ratio=$(awk -v w="$w" -v f="$f" 'BEGIN { printf "%.2f", w / f }')
echo "start to first paint (ms): window ${times[*]}, median $w; fixture window ${fixture_times[*]}, median $f; ratio $ratio, target 1.15"
[ "$mode" = report ] || awk -v r="$ratio" 'BEGIN { exit !(r <= 1.15) }' ||
  { echo "the window's first paint is $ratio times the fixture window's, over the 1.15 target" >&2; exit 1; }
