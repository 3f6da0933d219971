#!/usr/bin/env bash
# In the real window (WebKitGTK under Xvfb) every view taller than the window scrolls by the
# keyboard once it has been opened by the keyboard: Help, the Board view with a board connected,
# and the Flights view with a flight shown. Page Down moves the view (its title leaves the top)
# and Home brings it back.
set -euo pipefail
build=$(cd "$1" && pwd)
source "$(dirname "$0")/window_lib.sh"
start_session
shots="$build/screenshots"
mkdir -p "$shots"

count_colour() {
  convert "$1" -alpha off -fill black +opaque "$2" -fill white -opaque "$2" -format '%[fx:round(mean*w*h)]' info:
}

# The view's title, at the top left of the page.
title() {
  import -window root -crop 380x56+218+4 "$work/$1.png"
}

# The number of pixels that differ between two crops of the title.
differ() {
  compare -metric AE "$work/$1.png" "$work/$2.png" null: 2>&1 || true
}

# Waits up to 5 s for the title to differ from crop $1 by more than $2 pixels ("more") or by at
# most $2 ("less"); crops into $3.
wait_title() {
  local n
  for _ in $(seq 25); do
    sleep 0.2
    title "$3"
    n=$(differ "$1" "$3")
    if [ "$4" = more ] && [ "$n" -gt "$2" ]; then return 0; fi
    if [ "$4" = less ] && [ "$n" -le "$2" ]; then return 0; fi
  done
  return 1
}

# The view just opened by the keyboard ($1 names it) scrolls by Page Down and back by Home.
scrolls() {
  sleep 0.6
  title "$1-top"
  xdotool key Next
  if ! wait_title "$1-top" 200 "$1-down" more; then
    import -window root -crop 1280x860+0+0 "$shots/window-scroll-$1.png"
    fail "$1: Page Down did not scroll the view; see $shots/window-scroll-$1.png"
  fi
  import -window root -crop 1280x860+0+0 "$shots/window-scroll-$1.png"
  xdotool key Home
  wait_title "$1-top" 50 "$1-home" less || fail "$1: Home did not bring the view back to its top"
}

start_app "$build/skyvane"
window=$(wait_window '^Skyvane - Zepwatch$')
[ -n "$window" ] || fail "no window"
for _ in $(seq 300); do [ "$("$build/skyvane-xtool" pixel 100 500)" = "0f1b2d" ] && break; sleep 0.1; done
sleep 1.5
xdotool mousemove 1200 840

# Help: the fourth button of the sidebar.
for _ in 1 2 3 4; do xdotool key Tab; sleep 0.1; done
xdotool key Return
scrolls help

# Board: back to the first sidebar button, into the view, the simulated board (the last port),
# Connect; then the Board button again by the keyboard.
xdotool key shift+Tab shift+Tab shift+Tab shift+Tab
sleep 0.1
xdotool key Return
sleep 0.3
xdotool key Tab End
sleep 0.2
xdotool key Tab Tab
sleep 0.2
xdotool key Return
live=
for _ in $(seq 100); do
  sleep 0.2
  import -window root -crop 1280x860+0+0 "$work/live.png"
  if [ "$(count_colour "$work/live.png" '#3987e5')" -ge 100 ]; then live=yes; break; fi
done
[ -n "$live" ] || fail "no board connected"
# From Disconnect back over the disabled port list and Refresh to the sidebar's Board button.
xdotool key shift+Tab shift+Tab shift+Tab shift+Tab
sleep 0.1
xdotool key Return
scrolls board

# Flights: its button by the keyboard, into the view, Download; once the flight is shown, the
# Flights button again.
xdotool key shift+Tab shift+Tab shift+Tab
sleep 0.1
xdotool key Return
sleep 0.3
xdotool key Tab Tab Tab Return
flight=
for _ in $(seq 150); do
  sleep 0.2
  import -window root -crop 300x250+218+90 "$work/logs.png"
  if [ "$(count_colour "$work/logs.png" '#f2551b')" -ge 40 ]; then flight=yes; break; fi
done
[ -n "$flight" ] || fail "no flight shown after Download"
sleep 1
# A click on the view's title puts the focus in the view, wherever it was.
xdotool mousemove 260 30 click 1 mousemove 1200 840
xdotool key shift+Tab shift+Tab shift+Tab
sleep 0.1
xdotool key Return
scrolls flights

"$build/skyvane-xtool" close "$window"
wait_app 20
[ "$app_status" = "0" ] || fail "exit status $app_status"
echo "Help, Board and Flights scroll by the keyboard in the window; screenshots in $shots"
