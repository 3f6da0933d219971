#!/usr/bin/env bash
# The main road in the real window (WebKitGTK under Xvfb), by the keyboard as a user would:
# choose the simulated board (the last port), Connect, and see the live state arrive (the status
# dots of the State tile and the sidebar turn the board's light, blue). The screenshot stays in
# the build folder's screenshots/.
set -euo pipefail
build=$(cd "$1" && pwd)
source "$(dirname "$0")/window_lib.sh"
start_session
shots="$build/screenshots"
mkdir -p "$shots"

# Start the window, wait for its first port listing, choose and connect by the keyboard, and wait
# for the live state.
start_app "$build/skyvane"
window=$(wait_window '^Skyvane - Zepwatch$')
[ -n "$window" ] || fail "no window"
for _ in $(seq 600); do [ "$("$build/skyvane-xtool" pixel 100 500)" = "0f1b2d" ] && break; sleep 0.1; done
wait_port_list
import -window root -crop 1280x860+0+0 "$work/before.png"
[ "$(count_colour "$work/before.png" '#3987e5')" -lt 10 ] || fail "a blue light before any board was connected"

# Tab past the four navigation buttons to the port list, choose its last entry, Tab over
# Refresh to Connect and press it.
xdotool mousemove 1200 840
for _ in 1 2 3 4 5; do xdotool key Tab; sleep 0.1; done
xdotool key End
sleep 0.2
xdotool key Tab Tab
sleep 0.2
xdotool key Return

blue=0
for _ in $(seq 300); do
  sleep 0.2
  import -window root -crop 1280x860+0+0 "$work/live.png"
  blue=$(count_colour "$work/live.png" '#3987e5')
  [ "$blue" -ge 100 ] && break
done
cp "$work/live.png" "$shots/window-board-live.png"
[ "$blue" -ge 100 ] || fail "no live state in the window after Connect ($blue blue pixels); see $shots/window-board-live.png"

"$build/skyvane-xtool" close "$window"
wait_app
[ "$app_status" = "0" ] || fail "exit status $app_status"
echo "the window connects to the simulated board and shows it live; screenshot in $shots"
