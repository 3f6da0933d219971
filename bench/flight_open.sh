#!/usr/bin/env bash
# Opening the largest flight (one flight filling the whole board log: 262,141 samples) from the
# log list: the time from the click on the flight to the three charts drawn, in Chromium through
# skyvane-testhost and in the real window (WebKitGTK under Xvfb). Prints both medians and, for
# Chromium, where the time of each run went; the target is under 1.5 s in Chromium and under 1 s
# in the window.
#
#   bash bench/flight_open.sh [BUILD_DIR] [RUNS] [report]
#
# In the window the time runs from the click to the first change of the flight pane's pixels:
# the page builds the pane and all three charts in the one task that takes the reply, so the
# first paint that shows the pane comes after all three charts exist. Without "report" a
# median over the target fails.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
mode=${3:-check}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/window/window_lib.sh"
start_session

node "$here/../tests/ui/long_flight_log.mjs" "$documents/Tarnwick/ZEP/Logs" "${SKYVANE_BENCH_SAMPLES:-262141}"

node "$here/flight_open_chromium.mjs" "$build" "$documents" "$runs" >"$work/chromium.txt" 2>"$work/split.txt"
read -r _ pane_x pane_y button_x button_y < <(grep '^at ' "$work/chromium.txt")
chromium_times=($(grep -v '^at ' "$work/chromium.txt"))

window_times=()
for run in $(seq "$runs"); do
  start_window
  xdotool mousemove 60 135
  sleep 0.3
  xdotool click 1
  sleep 3  # the Flights view lists the logs (reading an 8 MB log file)
  # WebKitGTK takes a click only once it has seen the pointer arrive: move, wait, press, release.
  xdotool mousemove "$button_x" "$button_y"
  sleep 0.5
  xdotool mousedown 1
  sleep 0.05
  "$build/skyvane-xtool" change "$pane_x" "$pane_y" 90000 >"$work/change" 2>/dev/null &
  watcher=$!
  xdotool mouseup 1
  wait "$watcher" || { import -window root -crop 1280x860+0+0 "$build/flight-open-window.png"; fail "run $run: the flight pane did not change within 90 s (see $build/flight-open-window.png)"; }
  window_times+=("$(cat "$work/change")")
  [ "$run" = 1 ] && import -window root -crop 1280x860+0+0 "$build/flight-open-window.png" 2>/dev/null || true
  "$build/skyvane-xtool" close "$window"
  wait_app 20
done

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
c=$(median "${chromium_times[@]}")
w=$(median "${window_times[@]}")
grep '^split' "$work/split.txt" | sed 's/^/Chromium /' || true
echo "open the 262,141-sample flight (ms): Chromium ${chromium_times[*]}, median $c, target 1500; window ${window_times[*]}, median $w, target 1000"
[ "$mode" = report ] || { [ "$c" -lt 1500 ] && [ "$w" -lt 1000 ]; } || { echo "over the target" >&2; exit 1; }
