#!/usr/bin/env bash
# The window lets go of what it hands the page: the largest flight (one flight filling the whole
# board log, a 24 MB reply) opened ten times in the real window leaves the window process's
# memory within 5 MB of where it was after the first opening. The fixture page opens the flight
# on each click and shows each answer in a strip along the bottom (tests/ui/fixture/fixture.js).
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window_lib.sh"
start_session
node "$here/../ui/long_flight_log.mjs" "$documents/Tarnwick/ZEP/Logs" 262141

start_app "$build/skyvane-fixture-window"
window=$(wait_window '^Skyvane - Zepwatch$')
[ -n "$window" ] || fail "no window"
colour=
for _ in $(seq 600); do
  colour=$("$build/skyvane-xtool" pixel 640 700)
  [ "$colour" = "00a000" ] || [ "$colour" = "dc0000" ] && break
  sleep 0.1
done
[ "$colour" = "00a000" ] || fail "the fixture page did not pass its own checks (colour $colour)"

# The window process's own anonymous memory, in kB.
anonymous_kb() { awk '/^RssAnon:/ { print $2 }' "/proc/$app_pid/status"; }

# What the window holds once it is quiet after an opening: the least of readings over five
# seconds (the window gives what it holds unused back a second or two after a command ends).
quiet_kb() {
  local least reading
  least=$(anonymous_kb)
  for _ in $(seq 10); do
    sleep 0.5
    reading=$(anonymous_kb)
    [ "$reading" -lt "$least" ] && least=$reading
  done
  echo "$least"
}

# Opens the flight once more and waits for the strip to show answer number $1.
open_flight() {
  local want=ff8000
  [ $(($1 % 2)) = 0 ] && want=8000ff
  xdotool click 1
  for _ in $(seq 1200); do
    colour=$("$build/skyvane-xtool" pixel 640 830)
    [ "$colour" = "$want" ] && return 0
    [ "$colour" = "000000" ] && { import -window root "$work/memory.png"; fail "opening $1: the call failed (see the strip)"; }
    sleep 0.1
  done
  fail "opening $1: no answer within 120 s (strip colour $colour)"
}

# WebKitGTK takes a click only once it has seen the pointer arrive.
xdotool mousemove 640 400
sleep 0.5
open_flight 1
after_first=$(quiet_kb)
for n in $(seq 2 10); do open_flight "$n"; done
# On a busy machine the last answer's memory may go back some seconds later: up to a minute.
after_tenth=$(anonymous_kb)
for _ in $(seq 120); do
  [ $((after_tenth - after_first)) -le 5000 ] && break
  sleep 0.5
  after_tenth=$(anonymous_kb)
done
growth=$((after_tenth - after_first))
echo "window process anonymous memory: ${after_first} kB after the first opening, ${after_tenth} kB after the tenth"
[ "$growth" -le 5000 ] || fail "the window process grew by ${growth} kB over nine more openings of the flight"

"$build/skyvane-xtool" close "$window"
wait_app 20
[ "$app_status" = "0" ] || fail "exit status $app_status"
echo "ten openings of the largest flight leave the window's memory where the first left it"
