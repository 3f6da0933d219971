#!/usr/bin/env bash
# Browser tests of the page's bridge and policy through skyvane-testhost's fixture page.
set -euo pipefail
source "$(dirname "$0")/browser_lib.sh"
run_browser_specs "$1" bridge.spec.mjs
