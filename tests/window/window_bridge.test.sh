#!/usr/bin/env bash
# The window's bridge and policy, checked by the fixture page inside WebKit (it turns green when
# app_version answers, an unknown command is rejected with the shell's text, and requests to
# another origin are blocked by the policy), with a read-only Apps folder: the presence file's
# error line is written and the window still works.
set -euo pipefail
build=$1
source "$(dirname "$0")/window_lib.sh"
start_session

apps="$documents/Tarnwick/Apps"
mkdir -p "$apps"
chmod 555 "$apps"
# root writes through permissions: make the folder immutable, or mount it read-only.
if touch "$apps/.probe" 2>/dev/null; then
  rm -f "$apps/.probe"
  chattr +i "$apps" 2>/dev/null || mount --bind -o ro "$apps" "$apps" 2>/dev/null || true
  if touch "$apps/.probe" 2>/dev/null; then fail "cannot make $apps read-only on this machine"; fi
fi

start_app "$build/skyvane-fixture-window"
window=$(wait_window '^Skyvane - Zepwatch$')
[ -n "$window" ] || fail "no window"
colour=
for _ in $(seq 600); do
  colour=$("$build/skyvane-xtool" pixel 640 700)
  [ "$colour" = "00a000" ] || [ "$colour" = "dc0000" ] && break
  sleep 0.1
done
import -window root "$work/bridge.png"
[ "$colour" = "00a000" ] || fail "the fixture page reports failure (colour $colour)"
# The page's logo is the window's icon.
xprop -id "$window" _NET_WM_ICON >"$work/icon.txt"
grep -q 'Icon (96 x 96)' "$work/icon.txt" || fail "the window has no 96x96 icon: $(head -c 100 "$work/icon.txt")"
[ ! -e "$apps/Skyvane.json" ] || fail "the presence file was written into a read-only folder"
grep -q "^Could not write the presence file: Could not write $apps/Skyvane.json" "$work/app.log" ||
  fail "error output: $(cat "$work/app.log")"
[ "$(wc -l <"$work/app.log")" -eq 1 ] || fail "more than one line of error output: $(cat "$work/app.log")"

"$build/skyvane-xtool" close "$window"
wait_app
[ "$app_status" = "0" ] || fail "exit status $app_status, expected 0"
echo "bridge and policy work in the window; read-only Apps folder reported and ignored"
