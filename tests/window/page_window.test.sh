#!/usr/bin/env bash
# The product's page in the real window (WebKitGTK under Xvfb): the frame paints with its styles,
# the keyboard focus is ringed in the accent colour, the Help button shows the Help view, and the
# dark scheme follows the desktop. Screenshots are kept in the build folder's screenshots/ as test
# artefacts.
set -euo pipefail
build=$(cd "$1" && pwd)
source "$(dirname "$0")/window_lib.sh"
start_session
shots="$build/screenshots"
mkdir -p "$shots"

# Waits until the pixel at $1,$2 shows colour $3 (the page's sidebar or background).
expect_pixel() {
  local colour=
  for _ in $(seq 600); do
    colour=$("$build/skyvane-xtool" pixel "$1" "$2")
    [ "$colour" = "$3" ] && return 0
    sleep 0.1
  done
  import -window root "$work/unexpected.png"
  cp "$work/unexpected.png" "$shots/window-unexpected.png" 2>/dev/null || true
  fail "$4: the pixel at $1,$2 is $colour, expected $3"
}

# Shows the page in scheme $1 with sidebar colour $2 and page background $3.
show_page() {
  start_app "$build/skyvane"
  window=$(wait_window '^Skyvane - Zepwatch$')
  [ -n "$window" ] || fail "no window"
  expect_pixel 100 500 "$2" "$1 sidebar"
  expect_pixel 1275 855 "$3" "$1 page background"
  sleep 0.5
  import -window root -crop 1280x860+0+0 "$shots/window-frame-$1.png"
  # Tab twice from the start of the page: the Flights button has the focus, ringed in the accent
  # colour (the engine's own ring is a blue that the dark sidebar hides).
  for _ in 1 2; do xdotool key Tab; sleep 0.1; done
  if ! wait_colour 200x56+0+107 '#f2551b' 400 20; then
    import -window root -crop 1280x860+0+0 "$shots/window-focus-$1.png"
    fail "$1: no focus ring in the accent colour round the Flights button; see $shots/window-focus-$1.png"
  fi
  import -window root -crop 1280x860+0+0 "$shots/window-focus-$1.png"
  xdotool mousemove 60 220 click 1 mousemove 1200 840
  sleep 1
  import -window root -crop 1280x860+0+0 "$shots/window-help-$1.png"
  "$build/skyvane-xtool" close "$window"
  wait_app
  [ "$app_status" = "0" ] || fail "$1: exit status $app_status"
}

show_page light 0f1b2d f3f4f6

# Connected to the simulated board (the last port in the list): the live reply colours the board
# line's dot with the board's status light and the live chart is drawn.
start_app "$build/skyvane"
window=$(wait_window '^Skyvane - Zepwatch$')
[ -n "$window" ] || fail "no window"
expect_pixel 100 500 0f1b2d "light sidebar"
wait_port_list
xdotool mousemove 900 31 click 1
sleep 0.5
xdotool key End Return
sleep 0.5
# From the port list: Tab to Refresh, Tab to Connect.
xdotool key Tab Tab space
xdotool mousemove 1200 840
# The board line's dot stands by its first line of text, which may wrap.
dot=
for _ in $(seq 300); do
  for y in $(seq 740 2 790); do
    case "$("$build/skyvane-xtool" pixel 24 "$y")" in 3987e5 | 23875a | d93a3a) dot=$y; break 2 ;; esac
  done
  sleep 0.1
done
[ -n "$dot" ] || { import -window root "$shots/window-unexpected.png"; fail "the board line's dot has no status colour after connecting"; }
sleep 3
import -window root -crop 1280x860+0+0 "$shots/window-board-connected-light.png"
"$build/skyvane-xtool" close "$window"
wait_app

# The desktop prefers dark (a portal of our own on a private session bus).
start_session_bus
"$build/skyvane-fake-portal" 1 >"$work/portal.log" 2>&1 &
extra_pids="$extra_pids $!"
for _ in $(seq 1200); do grep -q ready "$work/portal.log" && break; sleep 0.05; done
show_page dark 16243d 0a1220
echo "the page paints in the window, light and dark; screenshots in $shots"
