#!/usr/bin/env bash
# The browser test host without a browser: several requests at once right after it starts,
# each checked against the port it announced (host check), the token and a command call; then
# idle connections are closed after the idle time-out and never hold more than 64 threads.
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
for _ in $(seq 1 1200); do grep -q '^ready$' "$work/host.out" 2>/dev/null && break; sleep 0.05; done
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
kill "$host_pid"; wait "$host_pid" 2>/dev/null || true

# A second host with a short idle time-out: 100 connections that send nothing, and one that
# sends half a request a byte at a time, are all closed by the host; no more than 64 are served
# (one thread each) at once; a request made afterwards is answered.
"$build/skyvane-testhost" --documents "$work/docs" --idle-timeout-ms 300 >"$work/host.out" 2>"$work/host.err" &
host_pid=$!
for _ in $(seq 1 1200); do grep -q '^ready$' "$work/host.out" 2>/dev/null && break; sleep 0.05; done
grep -q '^ready$' "$work/host.out" || fail "the host with a short idle time-out did not start"
port=$(sed -n 's/^port //p' "$work/host.out")
token=$(sed -n 's/^token //p' "$work/host.out")
idle=$(python3 - "$port" "$host_pid" <<'PY'
import os, select, socket, sys, time
port, pid = int(sys.argv[1]), int(sys.argv[2])
def threads():  # the host's connection threads
    count = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as comm:
                count += comm.read().strip() == "connection"
        except OSError:
            pass
    return count
before = threads()
sockets = []
for _ in range(101):
    s = socket.socket()
    s.setblocking(False)
    try:
        s.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    sockets.append(s)
slow, slow_bytes = sockets[0], b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"x" * 10000
still_open, most, got_data = set(sockets), before, False
give_up = time.monotonic() + 120  # far past two rounds of 300 ms, however busy the machine
while still_open and time.monotonic() < give_up:
    most = max(most, threads())
    if slow in still_open and slow_bytes:
        try:
            slow.send(slow_bytes[:1])
            slow_bytes = slow_bytes[1:]
        except (BlockingIOError, BrokenPipeError, ConnectionResetError, OSError):
            pass
    readable, _, _ = select.select(list(still_open), [], [], 0.05)
    for s in readable:
        try:
            data = s.recv(100)
        except OSError:
            data = b""
        got_data = got_data or bool(data)
        still_open.discard(s)
print(len(still_open), most - before, int(got_data))
PY
)
read -r left extra answered <<<"$idle"
[ "$left" = 0 ] || fail "$left idle connections were still open after two minutes"
[ "$extra" -le 64 ] || fail "idle connections held $extra threads at once (at most 64)"
[ "$extra" -ge 1 ] || fail "no connection thread was seen"
[ "$answered" = 0 ] || fail "an idle connection was sent an answer"
[ "$(status -H "X-Skyvane-Token: $token" "http://127.0.0.1:$port/index.html")" = 200 ] \
  || fail "a request after the idle connections was not answered"
kill -0 "$host_pid" 2>/dev/null || fail "the host with a short idle time-out ended"
echo "testhost: ok"
