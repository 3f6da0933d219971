#!/usr/bin/env bash
# What pops up in the real window (WebKitGTK under Xvfb): a right click shows no browser menu
# (Back, Forward, Stop, Reload) anywhere on the page, a text field keeps a menu for editing, and
# the Erase button's tooltip does not stand over the erase confirmation. Screenshots of what was
# on the screen stay in the build folder's screenshots/.
set -euo pipefail
build=$(cd "$1" && pwd)
source "$(dirname "$0")/window_lib.sh"
start_session
shots="$build/screenshots"
mkdir -p "$shots"

shot() {
  import -window root -crop 1280x860+0+0 "$shots/window-popups-$1.png"
}

start_window
connect_sim_by_keyboard

# A right click on the sidebar, a view's title, the live tiles and chart, and a page of Help.
# Each spot: the view to open first (a sidebar button's position, or -), then the spot.
spots=(
  "- 100,400 sidebar"
  "- 260,30 board-title"
  "- 700,200 board-tiles"
  "- 700,700 board-live"
  "60,219 400,130 help-text"
  "60,219 1000,500 help-margin"
)
# Prints the pop-ups of the kind $1 (a pattern) once one shows: it can take seconds on a busy
# machine. Prints nothing when none has shown within 10 s.
wait_popups() {
  local found=
  for _ in $(seq 50); do
    sleep 0.2
    found=$(popups | grep "$1" || true)
    [ -z "$found" ] || break
  done
  printf '%s' "$found"
}

for spot in "${spots[@]}"; do
  read -r open at name <<<"$spot"
  if [ "$open" != - ]; then xdotool mousemove "${open%,*}" "${open#*,}" click 1; sleep 0.5; fi
  xdotool mousemove "${at%,*}" "${at#*,}" click 3
  sleep 0.8
  menus=$(popups | grep -v '^tooltip ' || true)
  if [ -n "$menus" ]; then
    shot "menu-$name"
    xdotool key Escape
    fail "a right click on $name showed a menu ($menus); see $shots/window-popups-menu-$name.png"
  fi
done

# The Flights view with the simulated board's last flight.
download_by_keyboard

# The bearing field by the keyboard: from the flight's title (a click there starts the keys from
# it, however many flights the log has) past Export CSV. Its menu keeps editing.
xdotool mousemove 700 117 click 1
for _ in 1 2; do xdotool key Tab; sleep 0.1; done
xdotool type 123
xdotool key Menu
menus=$(wait_popups '^popup_menu ')
shot menu-bearing
xdotool key Escape
[ -n "$menus" ] || fail "the bearing field has no menu for editing; see $shots/window-popups-menu-bearing.png"
sleep 0.5

# Erase: the pointer rests on the button until its tooltip shows, the button is clicked and the
# pointer moves on a little. The confirmation strip below the bar stays clear.
xdotool mousemove 990 30
tip=$(wait_popups '^tooltip ')
[ -n "$tip" ] || { shot erase-tooltip; fail "no tooltip on the Erase button; see $shots/window-popups-erase-tooltip.png"; }
xdotool click 1
sleep 0.3
xdotool mousemove 993 31
sleep 1.5
over=
while read -r kind box; do
  [ -n "$box" ] || continue
  read -r w h x y <<<"$(tr 'x+' '  ' <<<"$box")"
  # The strip spans the view's width just below the header bar.
  if [ $((y)) -lt 110 ] && [ $((y + h)) -gt 60 ] && [ $((x)) -lt 1262 ] && [ $((x + w)) -gt 218 ]; then over="$kind $box"; fi
done <<<"$(popups)"
shot erase-confirm
[ -z "$over" ] || fail "a pop-up ($over) stands over the erase confirmation; see $shots/window-popups-erase-confirm.png"

"$build/skyvane-xtool" close "$window"
wait_app 20
[ "$app_status" = "0" ] || fail "exit status $app_status"
echo "no browser menu in the window, a menu for editing in a text field, and no tooltip over the erase confirmation"
