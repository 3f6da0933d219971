#!/usr/bin/env bash
# The page as people use it, in Chromium against skyvane-testhost: late answers, long lists,
# names and announcements.
set -euo pipefail
source "$(dirname "$0")/browser_lib.sh"
run_browser_specs "$1" page_use.spec.mjs
