#!/usr/bin/env bash
# Browser tests of the page's layout: long texts at every width, tiles, gauge, compass and charts.
# Extra arguments go to node's test runner before the specs (for example --test-name-pattern=X).
set -euo pipefail
source "$(dirname "$0")/browser_lib.sh"
run_browser_specs "$1" "${@:2}" layout.spec.mjs
