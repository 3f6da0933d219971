#!/usr/bin/env bash
# The user's roads through the Board, Flights and Firmware views: Playwright drives Debian's
# chromium against skyvane-testhost and the simulated board. HOME, XDG_* and TMPDIR stay in a
# temporary folder.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
[ -d "$here/node_modules/playwright-core" ] || { echo "FAIL: tests/ui/node_modules is missing: run bash tools/setup" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/skyvane-browser-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" TMPDIR="$work/tmp"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_STATE_HOME="$HOME/.local/state" XDG_RUNTIME_DIR="$work/run"
unset XDG_DATA_DIRS XDG_CONFIG_DIRS DBUS_SESSION_BUS_ADDRESS
mkdir -p "$HOME" "$TMPDIR"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export SKYVANE_TESTHOST="$build/skyvane-testhost" SKYVANE_SOURCE_DIR="$source_dir"
export SKYVANE_SCREENSHOT_DIR="$build/screenshots"
mkdir -p "$SKYVANE_SCREENSHOT_DIR"
cd "$here"
node --test --test-concurrency=1 views.spec.mjs
