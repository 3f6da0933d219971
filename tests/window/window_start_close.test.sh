#!/usr/bin/env bash
# The real window starts under X, writes the presence file, shows its page, and ends with
# status 0 when it is closed the way a window manager closes it.
set -euo pipefail
build=$1
source "$(dirname "$0")/window_lib.sh"
start_session

start_app "$build/skyvane"
window=$(wait_window '^Skyvane - Zepwatch$')
[ -n "$window" ] || fail "no window titled 'Skyvane - Zepwatch'"

# Size and minimum size of the window record.
geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/ *Geometry: //p')
[ "$geometry" = "1280x860" ] || fail "window geometry $geometry, expected 1280x860"
xprop -id "$window" WM_NORMAL_HINTS | grep -q 'program specified minimum size: 1024 by 680' ||
  fail "minimum size hint is not 1024 by 680: $(xprop -id "$window" WM_NORMAL_HINTS)"

# The window's icon is the page's logo; without one the window has no icon of its own.
xprop -id "$window" _NET_WM_ICON >"$work/icon.txt"
if [ -f "$(dirname "$0")/../../ui/logo.png" ]; then
  grep -q 'Icon (' "$work/icon.txt" || fail "no window icon"
else
  grep -q 'not found' "$work/icon.txt" || fail "an icon without a logo: $(head -c 100 "$work/icon.txt")"
fi

# The presence file: nine lines in the fixed layout, written once the window exists.
for _ in $(seq 600); do [ -f "$presence" ] && break; sleep 0.05; done
[ -f "$presence" ] || fail "no presence file at $presence"
[ "$(wc -l <"$presence")" -eq 9 ] || fail "presence file has $(wc -l <"$presence") lines"
sed '8s/"written_utc": "[0-9]\{4\}-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]Z"$/"written_utc": "T"/' \
  "$presence" >"$work/presence.txt"
expected='{
  "accepts": [],
  "app": "Skyvane",
  "app_version": "0.3.0",
  "deep_link_scheme": null,
  "format": "tarnwick.app",
  "version": 1,
  "written_utc": "T"
}'
[ "$(cat "$work/presence.txt")" = "$expected" ] || fail "presence file reads: $(cat "$presence")"
if grep -q $'\r' "$presence"; then fail "presence file has carriage returns"; fi
# The default web-view data folder lives in the application's data folder.
[ -d "$app_data/webview" ] || fail "no web-view data folder $app_data/webview"

# The page has painted (neither the empty black root nor an empty white view in the middle).
painted=
for _ in $(seq 600); do
  pixel=$("$build/skyvane-xtool" pixel 640 200)
  if [ "$pixel" != "000000" ] && [ "$pixel" != "ffffff" ]; then painted=1; break; fi
  sleep 0.1
done
[ -n "$painted" ] || fail "the page did not paint"
shot="${SKYVANE_SCREENSHOT_DIR:-$build/screenshots}/window.png"
mkdir -p "$(dirname "$shot")"
import -window root "$shot"
[ -s "$shot" ] || fail "no screenshot"

"$build/skyvane-xtool" close "$window"
wait_app
[ "$app_status" = "0" ] || fail "exit status $app_status after closing, expected 0"
[ ! -s "$work/app.log" ] || fail "unexpected output: $(cat "$work/app.log")"
echo "window started, painted, wrote its presence file and closed with status 0 (screenshot $shot)"
