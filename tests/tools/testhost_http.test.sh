#!/usr/bin/env bash
# The browser test host without a browser: several requests at once right after it starts,
# each checked against the port it announced (host check), the token and a command call.
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/skyvane-testhost-XXXXXX")
host_pid=
cleanup() {
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/host.err" ] && tail -n 40 "$work/host.err" >&2; exit 1; }

mkdir -p "$work/docs"
"$build/skyvane-testhost" --documents "$work/docs" >"$work/host.out" 2>"$work/host.err" &
host_pid=$!
for _ in $(seq 1 200); do grep -q '^ready$' "$work/host.out" 2>/dev/null && break; sleep 0.05; done
grep -q '^ready$' "$work/host.out" || fail "the host did not start"
port=$(sed -n 's/^port //p' "$work/host.out")
token=$(sed -n 's/^token //p' "$work/host.out")
base="http://127.0.0.1:$port"

status() { curl -s -o /dev/null -w '%{http_code}' --max-time 10 "$@"; }

# Requests in parallel, straight after start.
pids=()
for i in 1 2 3 4 5 6; do status "$base/?token=$token" >"$work/s$i" & pids+=($!); done
for pid in "${pids[@]}"; do wait "$pid" || true; done
for i in 1 2 3 4 5 6; do [ "$(cat "$work/s$i")" = 200 ] || fail "page request $i: $(cat "$work/s$i")"; done

[ "$(status -H "Host: example.com:$port" "$base/?token=$token")" = 403 ] || fail "a foreign host was served"
[ "$(status "$base/")" = 403 ] || fail "a request without the token was served"
[ "$(status -H "X-Skyvane-Token: $token" "$base/index.html")" = 200 ] || fail "the token header was refused"
[ "$(status -X POST -H "X-Skyvane-Token: $token" "$base/.skyvane/invoke?channel=999" -d '{"id":1,"cmd":"app_version"}')" = 404 ] \
  || fail "a call on an unknown event stream was accepted"
kill -0 "$host_pid" 2>/dev/null || fail "the host ended"
echo "testhost: ok"
