#!/usr/bin/env bash
# The user's roads through the Board, Flights and Firmware views, against skyvane-testhost and
# the simulated board.
set -euo pipefail
source "$(dirname "$0")/browser_lib.sh"
run_browser_specs "$1" views.spec.mjs
