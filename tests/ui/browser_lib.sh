#!/usr/bin/env bash
# Sourced by the browser tests: Playwright drives Debian's chromium against skyvane-testhost.
# HOME, XDG_* and TMPDIR stay in a temporary folder removed at exit; screenshots go to the
# build folder's screenshots/ as test artefacts (or to $SKYVANE_SCREENSHOT_DIR when it is set).
#
#   run_browser_specs BUILD_DIR SPEC.mjs...
run_browser_specs() {
  local build here
  build=$(cd "$1" && pwd)
  shift
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  [ -d "$here/node_modules/playwright-core" ] || { echo "FAIL: tests/ui/node_modules is missing: run bash tools/setup" >&2; return 1; }

  browser_work=$(mktemp -d "${TMPDIR:-/tmp}/skyvane-browser-XXXXXX")
  trap 'rm -rf "$browser_work"' EXIT
  export HOME="$browser_work/home" TMPDIR="$browser_work/tmp"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
  export XDG_STATE_HOME="$HOME/.local/state" XDG_RUNTIME_DIR="$browser_work/run"
  unset XDG_DATA_DIRS XDG_CONFIG_DIRS DBUS_SESSION_BUS_ADDRESS
  mkdir -p "$HOME" "$TMPDIR"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  export SKYVANE_TESTHOST="$build/skyvane-testhost" SKYVANE_SOURCE_DIR=$(cd "$here/../.." && pwd)
  export SKYVANE_SCREENSHOT_DIR="${SKYVANE_SCREENSHOT_DIR:-$build/screenshots}"
  mkdir -p "$SKYVANE_SCREENSHOT_DIR"
  cd "$here"
  node --test --test-concurrency=1 "$@"
}
