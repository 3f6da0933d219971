#!/usr/bin/env bash
# The page follows the desktop's light or dark preference (the desktop portal's appearance
# setting), at start and when it changes.
set -euo pipefail
build=$1
source "$(dirname "$0")/window_lib.sh"
start_session

light=fafaa0
dark=281450
start_session_bus

# Waits until the strip along the top of the page shows colour $1.
expect_scheme() {
  local colour=
  for _ in $(seq 600); do
    colour=$("$build/skyvane-xtool" pixel 640 20)
    [ "$colour" = "$1" ] && return 0
    sleep 0.1
  done
  import -window root "$work/scheme.png"
  fail "$2: the page shows $colour, expected $1"
}

# No portal on the bus: the light default.
start_app "$build/skyvane-fixture-window"
window=$(wait_window '^Skyvane - Zepwatch$')
[ -n "$window" ] || fail "no window"
expect_scheme "$light" "without a portal"
"$build/skyvane-xtool" close "$window"
wait_app

# The desktop prefers dark; then it switches to light while the window is open.
"$build/skyvane-fake-portal" 1 >"$work/portal.log" 2>&1 &
portal=$!
extra_pids="$extra_pids $portal"
for _ in $(seq 1200); do grep -q ready "$work/portal.log" && break; sleep 0.05; done
start_app "$build/skyvane-fixture-window"
window=$(wait_window '^Skyvane - Zepwatch$')
[ -n "$window" ] || fail "no window"
expect_scheme "$dark" "desktop prefers dark"
kill -USR1 "$portal"
expect_scheme "$light" "desktop switched to light"
"$build/skyvane-xtool" close "$window"
wait_app
[ "$app_status" = "0" ] || fail "exit status $app_status"
echo "the page follows the desktop's colour scheme"
