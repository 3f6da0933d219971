#!/usr/bin/env bash
# The keyboard roads through the page in Chromium, against skyvane-testhost and the simulated board.
set -euo pipefail
source "$(dirname "$0")/browser_lib.sh"
run_browser_specs "$1" keyboard.spec.mjs
