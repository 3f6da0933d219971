#!/usr/bin/env bash
# The window's memory once it has been used: the total PSS of the window process and its WebKit
# processes after connecting to the simulated board ("sim") and opening the largest flight (one
# flight filling the whole board log: 262,141 samples), beside the same window showing the
# trivial fixture page. Prints both medians in MB; the target is within 40 MB of the fixture
# window. Each window is read once it has settled: ten seconds after its page is shown or the
# flight drawn (the page's process gives back the flight's garbage a few seconds after it is
# drawn; SETTLE_SECONDS 3 reads the windows at three seconds instead).
#
#   bash bench/window_memory.sh [BUILD_DIR] [RUNS] [report|check] [SETTLE_SECONDS]
#
# The flight's button and a point of the flight pane are found in Chromium through the test host
# (bench/flight_open_chromium.mjs). Without "report" a median over the target fails.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
mode=${3:-check}
settle=${4:-10}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/window/window_lib.sh"
start_session

node "$here/../tests/ui/long_flight_log.mjs" "$documents/Tarnwick/ZEP/Logs" 262141
node "$here/flight_open_chromium.mjs" "$build" "$documents" 0 >"$work/chromium.txt"
read -r _ pane_x pane_y button_x button_y < <(grep '^at ' "$work/chromium.txt")

# The summed PSS in kB of a process and every process below it.
tree_pss_kb() {
  local total=0 pid
  for pid in $1 $(pgrep -P "$1" || true); do
    if [ "$pid" != "$1" ]; then total=$((total + $(tree_pss_kb "$pid"))); continue; fi
    total=$((total + $(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

fixture_kb=()
product_kb=()
for run in $(seq "$runs"); do
  start_app "$build/skyvane-fixture-window"
  window=$(wait_window '^Skyvane - Zepwatch$')
  [ -n "$window" ] || fail "run $run: no fixture window"
  for _ in $(seq 600); do [ "$("$build/skyvane-xtool" pixel 640 700)" = "00a000" ] && break; sleep 0.1; done
  sleep "$settle"
  fixture_kb+=("$(tree_pss_kb "$app_pid")")
  "$build/skyvane-xtool" close "$window"
  wait_app 20

  start_window
  connect_sim_by_keyboard
  # The Flights view, then the flight (WebKitGTK takes a click once it has seen the pointer arrive).
  xdotool mousemove 60 135
  sleep 0.3
  xdotool click 1
  sleep 3
  xdotool mousemove "$button_x" "$button_y"
  sleep 0.5
  "$build/skyvane-xtool" change "$pane_x" "$pane_y" 90000 >/dev/null 2>&1 &
  watcher=$!
  xdotool click 1
  wait "$watcher" || fail "run $run: the flight pane did not change within 90 s"
  sleep "$settle"
  product_kb+=("$(tree_pss_kb "$app_pid")")
  "$build/skyvane-xtool" close "$window"
  wait_app 20
done

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
f=$(( $(median "${fixture_kb[@]}") / 1024 ))
p=$(( $(median "${product_kb[@]}") / 1024 ))
echo "window PSS (MB): fixture page $f (${fixture_kb[*]} kB); connected to sim with the largest flight open $p (${product_kb[*]} kB); difference $((p - f)), target 40"
[ "$mode" = report ] || [ $((p - f)) -le 40 ] || { echo "over the 40 MB target" >&2; exit 1; }
