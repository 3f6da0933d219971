#!/usr/bin/env bash
# In the real window (WebKitGTK under Xvfb) every view taller than the window scrolls by the
# keyboard once it has been opened, by the keyboard or by a click on its sidebar button: Help,
# the Board view with a board connected, and the Flights view with a flight shown. Page Down
# moves the view (its title leaves the top) and Home brings it back.
set -euo pipefail
build=$(cd "$1" && pwd)
source "$(dirname "$0")/window_lib.sh"
start_session
shots="$build/screenshots"
mkdir -p "$shots"

# The view's title, at the top left of the page.
title() {
  import -window root -crop 380x56+218+4 "$work/$1.png"
}

# Waits up to a minute for the title to differ from crop $1 by more than $2 pixels ($4 "more") or by
# at most $2 ($4 "less"); crops into $3.
wait_title() {
  local n
  for _ in $(seq 300); do
    sleep 0.2
    title "$3"
    n=$(compare -metric AE "$work/$1.png" "$work/$3.png" null: 2>&1 || true)
    if [ "$4" = more ] && [ "$n" -gt "$2" ]; then return 0; fi
    if [ "$4" = less ] && [ "$n" -le "$2" ]; then return 0; fi
  done
  return 1
}

# Waits until the title has stayed the same for a second (the view has painted), and keeps it
# as crop $1-top.
settled_title() {
  local same=0 n
  title "$1-top"
  for _ in $(seq 300); do
    sleep 0.25
    title "$1-next"
    n=$(compare -metric AE "$work/$1-top.png" "$work/$1-next.png" null: 2>&1 || true)
    if [ "$n" = 0 ]; then
      same=$((same + 1))
      [ "$same" -ge 4 ] && return 0
    else
      same=0
      cp "$work/$1-next.png" "$work/$1-top.png"
    fi
  done
  fail "$1: the view's title never stayed still"
}

# The view just opened by the keyboard ($1 names it) scrolls by Page Down and back by Home.
scrolls() {
  settled_title "$1"
  xdotool key Next
  if ! wait_title "$1-top" 200 "$1-down" more; then
    import -window root -crop 1280x860+0+0 "$shots/window-scroll-$1.png"
    fail "$1: Page Down did not scroll the view; see $shots/window-scroll-$1.png"
  fi
  import -window root -crop 1280x860+0+0 "$shots/window-scroll-$1.png"
  xdotool key Home
  wait_title "$1-top" 50 "$1-home" less || fail "$1: Home did not bring the view back to its top"
}

# Opens the sidebar's button $1 steps up from the view that has the focus, by the keyboard:
# Help is one step up, Firmware two, Flights three, Board four.
open_by_keyboard() {
  for _ in $(seq "$1"); do xdotool key shift+Tab; sleep 0.1; done
  xdotool key Return
}

start_window

# Help: the fourth button of the sidebar, from no focus at all. Its title replaces the Board's.
settled_title first
for _ in 1 2 3 4; do xdotool key Tab; sleep 0.1; done
xdotool key Return
wait_title first-top 200 help-opened more || fail "help: the view did not open"
scrolls help

# Board, with the simulated board connected.
open_by_keyboard 4
sleep 0.3
connect_sim_by_keyboard
# A click on the view's title puts the focus in the view, wherever it was.
xdotool mousemove 260 30 click 1 mousemove 1200 840
open_by_keyboard 4
scrolls board

# Flights, with the downloaded log's last flight, opened again by the keyboard.
download_by_keyboard
xdotool mousemove 260 30 click 1 mousemove 1200 840
open_by_keyboard 3
scrolls flights

# Help and Board again, each opened by a click on its sidebar button: the keys scroll it at once.
xdotool mousemove 60 219 click 1 mousemove 1200 840
scrolls help-clicked
xdotool mousemove 60 93 click 1 mousemove 1200 840
scrolls board-clicked

"$build/skyvane-xtool" close "$window"
wait_app 20
[ "$app_status" = "0" ] || fail "exit status $app_status"
echo "Help, Board and Flights scroll by the keyboard in the window, opened by the keyboard or a click; screenshots in $shots"
