#!/usr/bin/env bash
# Window attempts: an unusable default web-view data folder makes the first four attempts fail
# and the fifth use webview-1; when every attempt fails the process stops with status 101 and
# writes no presence file; without a display it stops with status 101 as well.
set -euo pipefail
build=$1
source "$(dirname "$0")/window_lib.sh"
start_session

# 1. The default data folder cannot be created (a file stands in its place).
mkdir -p "$app_data"
echo "not a folder" >"$app_data/webview"
started=$(date +%s%N)
start_app "$build/skyvane"
window=$(wait_window '^Skyvane - Zepwatch$')
[ -n "$window" ] || fail "no window after four failed attempts"
waited_ms=$((($(date +%s%N) - started) / 1000000))
[ "$waited_ms" -ge 2400 ] || fail "the window came after ${waited_ms} ms: four pauses of 0.6 s were expected first"
[ -d "$app_data/webview-1" ] || fail "the fifth attempt did not use $app_data/webview-1"
[ ! -e "$app_data/webview-2" ] || fail "a sixth attempt ran"
for _ in $(seq 600); do [ -f "$presence" ] && break; sleep 0.05; done
[ -f "$presence" ] || fail "no presence file after the fifth attempt"
"$build/skyvane-xtool" close "$window"
wait_app
[ "$app_status" = "0" ] || fail "exit status $app_status, expected 0"
[ ! -s "$work/app.log" ] || fail "unexpected output: $(cat "$work/app.log")"

# 2. Every attempt fails: the application's data folder is a file.
rm -rf "$app_data" "$documents"
echo "not a folder" >"$app_data"
started=$(date +%s%N)
start_app "$build/skyvane"
wait_app
waited_ms=$((($(date +%s%N) - started) / 1000000))
[ "$app_status" = "101" ] || fail "exit status $app_status with every attempt failing, expected 101"
[ "$waited_ms" -ge 3600 ] || fail "stopped after ${waited_ms} ms: six pauses of 0.6 s were expected"
[ ! -e "$presence" ] || fail "a presence file was written although no window opened"
expected="Failed to setup app: error encountered during setup hook: Could not create $app_data/webview-3: Not a directory (os error 20)"
[ "$(cat "$work/app.log")" = "$expected" ] || fail "error output: $(cat "$work/app.log")"

# 3. No display at all.
rm -f "$app_data"
DISPLAY= start_app "$build/skyvane"
wait_app
[ "$app_status" = "101" ] || fail "exit status $app_status without a display, expected 101"
grep -q '^error while running Skyvane: ' "$work/app.log" || fail "error output: $(cat "$work/app.log")"
[ ! -e "$presence" ] || fail "a presence file was written without a display"
echo "attempts: fifth uses webview-1; seven failures stop with 101 and no presence file; no display stops with 101"
