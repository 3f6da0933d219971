#!/usr/bin/env bash
# The window tests' X server: it picks its display itself, does not reset when its last client
# leaves (a connection being set up at that moment stays open and is served), and a test that
# fails keeps the server's log.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window_lib.sh"
start_session

[[ "$DISPLAY" =~ ^:[0-9]+$ ]] || fail "DISPLAY is '$DISPLAY'"
xdotool getdisplaygeometry | grep -qx '1600 1000' || fail "the screen is not 1600x1000"

# A client that has connected but not yet sent its setup when the only running client ends.
python3 - "${DISPLAY#:}" <<'PY' || fail "a connection being set up was dropped when the last client left"
import select, socket, struct, subprocess, sys
display = sys.argv[1]
running = subprocess.Popen(["xdotool", "sleep", "1"])
select.select([], [], [], 0.3)
waiting = socket.socket(socket.AF_UNIX)
waiting.connect("\0/tmp/.X11-unix/X" + display)
running.wait()
# Give a server that resets every chance to do so before the setup goes out.
ready, _, _ = select.select([waiting], [], [], 2.0)
if ready and waiting.recv(1, socket.MSG_PEEK) == b"":
    sys.exit("closed by the server")
waiting.sendall(struct.pack("<cxHHHHxx", b"l", 11, 0, 0, 0))
reply = waiting.recv(8)
sys.exit(0 if reply[:1] == b"\x01" else "setup refused: %r" % reply)
PY
grep -q 'client [0-9]* connected' "$work/xvfb.log" || fail "the X server's log has no connections"

# A failing test keeps its logs, the X server's among them.
kept_before=$(ls -d "$build"/test-logs/x_server_failing-* 2>/dev/null || true)
status=0
bash -c 'build=$1; source "$2/window_lib.sh"; start_session; xdotool getdisplaygeometry >/dev/null; fail "on purpose"' \
  x_server_failing "$build" "$here" >"$work/failing.out" 2>&1 || status=$?
[ "$status" = 1 ] || fail "the failing test ended with $status"
kept=$(sed -n 's/^logs kept in //p' "$work/failing.out")
[ -n "$kept" ] && [ -f "$kept/xvfb.log" ] || fail "no kept logs: $(cat "$work/failing.out")"
grep -q 'client [0-9]* connected' "$kept/xvfb.log" || fail "the kept X server log is empty"
case " $kept_before " in *" $kept "*) fail "the kept logs overwrote an earlier run's" ;; esac
rm -rf "$kept"
echo "X server: display $DISPLAY of its own, no reset at the last client, logs kept on failure"
