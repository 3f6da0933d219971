#!/usr/bin/env bash
# The keyboard roads in the real window (WebKitGTK under Xvfb), keys sent as a person presses
# them, with the simulated board and twelve saved logs: after each road the keyboard focus is on
# its control or the obvious next one, never fallen to the page. The window is the product's page
# with a watcher (tests/window/page_watcher.js) that shows in the page's bottom right corner
# what has the focus, the Flights note and the board; the same roads in Chromium are
# tests/ui/keyboard.spec.mjs. Screenshots of failures stay in the build folder's screenshots/.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window_lib.sh"
start_session
shots="$build/screenshots"
mkdir -p "$shots"

node --input-type=module -e "
  import { writeFlightLogs } from '$here/../ui/long_flight_log.mjs';
  writeFlightLogs(process.argv[1], Array.from({ length: 12 }, (_, i) => '2024-05-01T12:' + (10 + i) + ':00Z'));
" "$documents"

# The watcher's squares (page_watcher.js): the focus, the Flights note, the board, the moves, the
# digit grouping.
focus_at=(1180 850)
note_at=(1200 850)
board_at=(1220 850)
moves_at=(1240 850)
digits_at=(1260 850)
declare -A colour=(
  [page]=ff0000 [flight-chosen]=0000ff [flight]=4040ff [download]=00ff00 [erase]=ff00ff [hold]=ffff00
  [help-link]=00ffff [help-topic]=008080 [tab-all]=808000 [tab-fire]=800080 [nav-board]=000080
  [nav-flights]=0000a0 [connect]=004000 [other]=808080
  [note-none]=808080 [note-erased]=00c000 [note-erased-out-of-sight]=c00000 [note-other]=0000c0
  [board-none]=ff0000 [board-jumper-out]=00ff00 [board-jumper-fitted]=008000 [board-busy]=ffff00
  [digits-grouped]=00ff00 [digits-not-grouped]=ff0000
)
pixel() { "$build/skyvane-xtool" pixel "$1" "$2"; }
# What went wrong, told at the end so that every road is tried.
failures=()
focus() { pixel "${focus_at[@]}"; }

snap() { import -window root -crop 1280x860+0+0 "$shots/window-keyboard-$1.png"; }

# Waits (up to $3 tenths of a second, default 600) until the square at ${!1} shows colour name $2.
wait_square() {
  local -n at=$1
  local want=${colour[$2]} got=
  for _ in $(seq "${3:-600}"); do
    got=$(pixel "${at[@]}")
    [ "$got" = "$want" ] && return 0
    sleep 0.1
  done
  snap unexpected
  fail "waited for $2 ($want) at ${at[*]}, the square shows $got; see $shots/window-keyboard-unexpected.png"
}

# Waits until no job runs (the board square shows a connected board).
until_idle() {
  for _ in $(seq 1200); do
    case "$(pixel "${board_at[@]}")" in "${colour[board-jumper-out]}" | "${colour[board-jumper-fitted]}") return 0 ;; esac
    sleep 0.1
  done
  fail "the job did not end"
}

# Presses key $1 and waits until the focus has moved and the page has drawn it (up to 5 s).
press() {
  local before
  before=$(pixel "${moves_at[@]}")
  xdotool key "$1"
  for _ in $(seq 50); do
    [ "$(pixel "${moves_at[@]}")" != "$before" ] && return 0
    sleep 0.1
  done
}

# Presses key $1 (Tab or shift+Tab) until the focus is on colour name $2, at most 40 times.
key_to() {
  for _ in $(seq 40); do
    [ "$(focus)" = "${colour[$2]}" ] && return 0
    press "$1"
  done
  snap unexpected
  fail "no $1 reached $2; the focus square shows $(focus); see $shots/window-keyboard-unexpected.png"
}

# After a road: the focus is on $2 (a colour name) and stays there; $1 names the road.
expect_focus() {
  echo "$(date +%T) $1" >&2
  local got
  for _ in $(seq 50); do
    [ "$(focus)" = "${colour[$2]}" ] && break
    sleep 0.1
  done
  sleep 0.5
  got=$(focus)
  if [ "$got" != "${colour[$2]}" ]; then
    snap "$1"
    local name=unknown
    for k in "${!colour[@]}"; do [ "${colour[$k]}" = "$got" ] && [[ $k != note-* && $k != board-* ]] && name=$k; done
    failures+=("$1: the focus is on $name ($got), expected $2; see $shots/window-keyboard-$1.png")
    return
  fi
  echo "ok: $1: the focus is on $2"
}

# Under the C.UTF-8 locale, as on many a bare system: the web view then takes en-US's POSIX
# variant, which of itself does not group digits.
unset LC_ALL LC_NUMERIC
export LANG=C.UTF-8
start_app "$build/skyvane-watched-window"
window=$(wait_window '^Skyvane - Zepwatch$')
[ -n "$window" ] || fail "no window"
xdotool mousemove 1200 700
# The first port listing is in once the port list has its entries: choose the last (the simulated
# board) and connect, all by keyboard.
wait_square focus_at page
wait_square board_at board-none
sleep 1
key_to Tab connect
press shift+Tab
press shift+Tab
xdotool key End
sleep 0.5
press Tab
press Tab
[ "$(focus)" = "${colour[connect]}" ] || fail "the Connect button is not two Tabs after the port list"
xdotool key Return
wait_square board_at board-jumper-out
# The live Flight log tile groups the digits of its record counts, as Chromium does.
for _ in $(seq 100); do [ "$(pixel "${digits_at[@]}")" != "${colour[other]}" ] && break; sleep 0.1; done
if [ "$(pixel "${digits_at[@]}")" != "${colour[digits-grouped]}" ]; then
  snap digits
  failures+=("the Flight log tile's record counts are not grouped under the C locale; see $shots/window-keyboard-digits.png")
fi

# The Flights view, from its sidebar button.
key_to shift+Tab nav-flights
xdotool key Return
sleep 0.5

# Download from board, started by Enter: the button is disabled while the log comes.
key_to Tab download
xdotool key Return
wait_square note_at note-other 1200
until_idle
expect_focus download download

# Enter on a flight of the list: the list is built again around the button.
key_to Tab flight
xdotool key Return
expect_focus flight-enter flight-chosen

# The zoom tabs answer the arrow keys.
key_to Tab tab-all
xdotool key Right
expect_focus zoom-right tab-fire

# Erase board log…, then Space held on Hold to erase past the erase: the note stays in sight and
# the focus goes back to Erase board log… once the strip has closed. The simulated board fits its
# jumper for 55 s of every 90 and refuses to erase meanwhile: the erase starts as it comes out.
wait_square board_at board-jumper-fitted 1200
wait_square board_at board-jumper-out 1200
# A person has clicked somewhere in the view before (here its heading): the keys that scroll go
# to the view from there.
xdotool mousemove 260 67 click 1 mousemove 1200 700
key_to shift+Tab erase
press Return
[ "$(focus)" = "${colour[hold]}" ] || fail "Erase board log… did not move the focus to Hold to erase"
# The key is held down: pressed again and again without a release, as the keyboard repeats it.
xdotool keydown space
for _ in $(seq 1200); do
  case "$(pixel "${note_at[@]}")" in "${colour[note-erased]}" | "${colour[note-erased-out-of-sight]}") break ;; esac
  xdotool keydown space
  sleep 0.1
done
until_idle
for _ in $(seq 20); do xdotool keydown space; sleep 0.05; done
xdotool keyup space
snap erased
[ "$(pixel "${note_at[@]}")" = "${colour[note-erased]}" ] ||
  failures+=("the held Space scrolled the view away from the note; see $shots/window-keyboard-erased.png")
expect_focus erase-held erase

# A help link by Enter: Help shows its topic, and the focus is on it.
key_to shift+Tab nav-board
xdotool key Return
sleep 0.5
key_to Tab help-link
xdotool key Return
expect_focus help-link help-topic

"$build/skyvane-xtool" close "$window"
wait_app 20
[ "$app_status" = "0" ] || fail "exit status $app_status"
[ ${#failures[@]} -eq 0 ] || fail "$(printf '%s\n' "${failures[@]}")"
echo "the keyboard roads keep the focus in the window"
