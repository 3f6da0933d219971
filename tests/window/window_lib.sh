# Shared by the window tests: a private X server and a private home for each test.
# Usage: source this file with the build folder in $build.

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.log; do [ -f "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }; done
  exit 1
}

# A test that fails keeps its logs (the program's, the X server's and the rest) in
# $build/test-logs/NAME-PID, since a rerun or the next test would otherwise leave none to read.
keep_logs() {
  local kept f
  [ -n "${build:-}" ] && [ -n "${work:-}" ] && [ -d "$work" ] || return 0
  kept="$build/test-logs/$(basename "$0" .sh)-$$"
  mkdir -p "$kept" || return 0
  for f in "$work"/*.log; do [ -f "$f" ] && cp "$f" "$kept/"; done
  echo "logs kept in $kept" >&2
}

cleanup() {
  local status=$?
  if [ -n "${app_pid:-}" ]; then kill "$app_pid" 2>/dev/null || true; fi
  for pid in ${extra_pids:-}; do kill "$pid" 2>/dev/null || true; done
  if [ -n "${xvfb_pid:-}" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  if [ "$status" -ne 0 ]; then keep_logs; fi
  if [ -n "${work:-}" ]; then
    chattr -i "$work/home/Documents/Tarnwick/Apps" 2>/dev/null || true
    umount "$work/home/Documents/Tarnwick/Apps" 2>/dev/null || true
    chmod -R u+w "$work" 2>/dev/null || true
    rm -rf "$work"
  fi
}

# A fresh home: HOME, XDG_* and TMPDIR all inside one temporary folder, and an X server of its own.
start_session() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/skyvane-window-XXXXXX")
  trap cleanup EXIT
  export HOME="$work/home" TMPDIR="$work/tmp"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
  export XDG_STATE_HOME="$HOME/.local/state" XDG_RUNTIME_DIR="$work/run"
  unset XDG_DATA_DIRS XDG_CONFIG_DIRS XDG_CURRENT_DESKTOP XDG_SESSION_TYPE WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  export NO_AT_BRIDGE=1 GDK_BACKEND=x11
  # The page asks the maker's site and the update feed at start: through a proxy on loopback
  # where nothing listens, so no request leaves the machine.
  export https_proxy=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9 no_proxy= NO_PROXY=
  mkdir -p "$HOME" "$TMPDIR" "$XDG_CONFIG_HOME"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  start_x_server
  documents="$HOME/Documents"
  presence="$documents/Tarnwick/Apps/Skyvane.json"
  app_data="$XDG_DATA_HOME/com.tarnwick.skyvane"
}

# The first line a program started beside writes into the FIFO $1 when it is ready (nothing when
# it ends first, or after 60 s).
first_line() {
  local fd line=
  exec {fd}<"$1"
  read -r -t 60 line <&"$fd" || true
  exec {fd}<&-
  echo "$line"
}

# An X server of our own. It picks a free display itself (the first number whose sockets it can
# bind; a name another server holds cannot be bound) and writes the number once it accepts
# clients. It never resets: by default an X server resets when its last client leaves and closes
# every connection still being set up meanwhile, so a program started just as another one ended
# (the web process beside a window that closes, the next window of a test) would be refused.
# Its audit log (each client's connection and end) is xvfb.log, kept with the test's other logs
# when the test fails.
start_x_server() {
  local display
  mkfifo "$work/xvfb.display"
  Xvfb -displayfd 3 -noreset -audit 4 -screen 0 1600x1000x24 -nolisten tcp \
    3>"$work/xvfb.display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  display=$(first_line "$work/xvfb.display")
  [[ "$display" =~ ^[0-9]+$ ]] || fail "the X server gave no display number"
  export DISPLAY=":$display"
  xdotool getdisplaygeometry >/dev/null 2>&1 || fail "the X server on $DISPLAY cannot be reached"
}

# A private session bus at $work/bus (for a portal of our own), in DBUS_SESSION_BUS_ADDRESS once
# it accepts connections: the daemon writes its address only then, while its socket file is there
# a moment before.
start_session_bus() {
  mkfifo "$work/bus.address"
  dbus-daemon --session --address="unix:path=$work/bus" --nofork --nopidfile --print-address=3 \
    3>"$work/bus.address" >"$work/dbus.log" 2>&1 &
  extra_pids="${extra_pids:-} $!"
  [ -n "$(first_line "$work/bus.address")" ] || fail "no session bus"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
}

# Starts a window program in the background: app_pid, output in $work/app.log.
start_app() {
  "$1" >"$work/app.log" 2>&1 &
  app_pid=$!
}

# Prints the window id once a window titled $1 is mapped (prints nothing after 60 s). Each look
# is a search of its own: xdotool ends with BadWindow when a window goes away while it walks the
# tree (WebKit's short-lived windows do), and that look is simply made again.
wait_window() {
  local found deadline=$((SECONDS + 60))
  while ((SECONDS < deadline)); do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1 || true)
    if [ -n "$found" ]; then
      echo "$found"
      return 0
    fi
    sleep 0.1
  done
}

# Waits until the port list at the top of the Board view shows an entry (the back end has
# listed the ports, which on a busy machine may take seconds): text in the list's box.
wait_port_list() {
  local ink=0
  for _ in $(seq 300); do
    import -window root -crop 280x20+755+21 "$work/ports.png"
    ink=$(convert "$work/ports.png" +repage -colorspace gray -threshold 50% -negate -format '%[fx:round(mean*w*h)]' info:)
    [ "$ink" -ge 20 ] && return 0
    sleep 0.2
  done
  fail "the port list stayed empty"
}

# Waits for the app to end and sets app_status (fails after $1 seconds, default 60).
wait_app() {
  local limit=${1:-60}
  for _ in $(seq $((limit * 20))); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$app_pid" 2>/dev/null; then fail "the app did not end within ${limit}s"; fi
  app_status=0
  wait "$app_pid" || app_status=$?
  app_pid=
}

# Starts the application's window ($1, default the build's skyvane) and waits until it shows its
# sidebar (in colour $2, default the light one) and has had time for its first port listing. Sets
# window to the window's id.
start_window() {
  start_app "${1:-$build/skyvane}"
  window=$(wait_window '^Skyvane - Zepwatch$')
  [ -n "$window" ] || fail "no window"
  for _ in $(seq 300); do [ "$("$build/skyvane-xtool" pixel 100 500)" = "${2:-0f1b2d}" ] && break; sleep 0.1; done
  sleep 1.5
  xdotool mousemove 1200 840
}

# The number of pixels of colour $2 in the image $1.
count_colour() {
  convert "$1" -alpha off -fill black +opaque "$2" -fill white -opaque "$2" -format '%[fx:round(mean*w*h)]' info:
}

# Waits up to $4 seconds (default 30) for at least $3 pixels of colour $2 in the screen's region
# $1 (WxH+X+Y).
wait_colour() {
  local until=$((SECONDS + ${4:-30}))
  while [ "$SECONDS" -lt "$until" ]; do
    import -window root -crop "$1" "$work/wait-colour.png"
    [ "$(count_colour "$work/wait-colour.png" "$2")" -ge "$3" ] && return 0
    sleep 0.2
  done
  return 1
}

# With the Board view shown and no board connected: the simulated board (the last port) by the
# keyboard, from the view (focused by a click on its title) to the port list, then Connect. Waits
# for its blue light. A port list not filled yet leaves the Connect button as it was (in the
# accent colour, at the bar's right end): then once more.
connect_sim_by_keyboard() {
  for _ in 1 2 3; do
    xdotool mousemove 260 30 click 1 mousemove 1200 840 key Tab End
    sleep 0.2
    xdotool key Tab Tab Return
    wait_colour 1280x860+0+0 '#3987e5' 100 20 && { sim_connected_at=$SECONDS; return 0; }
    wait_colour 500x50+760+5 '#f2551b' 200 1 || break
  done
  wait_colour 1280x860+0+0 '#3987e5' 100 60 || fail "no board connected"
  sim_connected_at=$SECONDS
}

# The simulated board fits its ARM jumper from 20 s to 75 s of every 90 after it was connected
# (by connect_sim_by_keyboard, at sim_connected_at or a little before) and refuses to download
# or erase meanwhile: waits, by the clock, until the jumper is out for at least 8 s more.
wait_sim_jumper_out() {
  local phase=$(((SECONDS - sim_connected_at) % 90))
  if ((phase >= 12 && phase < 77)); then sleep $((77 - phase)); fi
}

# With a board connected: opens the Flights view, Downloads (by the keyboard: Open folder, Erase,
# Download), then waits for the new log's last flight, whose button is marked in the accent colour.
download_by_keyboard() {
  xdotool mousemove 60 135 click 1 mousemove 1200 840
  # The sidebar's Flights button is marked as the one shown (light or dark).
  for _ in $(seq 100); do
    case "$("$build/skyvane-xtool" pixel 150 135)" in 1b2942 | 22345a) break ;; esac
    sleep 0.1
  done
  xdotool mousemove 260 30 click 1 mousemove 1200 840
  wait_sim_jumper_out
  xdotool key Tab Tab Tab Return
  wait_colour 300x250+218+90 '#f2551b' 40 90 || fail "no flight shown after Download"
  sleep 1
}

# Prints "KIND WIDTHxHEIGHT+X+Y" for each pop-up on the screen (a mapped override-redirect window
# at least 20 px each way); KIND is the window type GTK gives it: popup_menu, tooltip, ...
popups() {
  local id info kind
  for id in $(xwininfo -root -children -int | sed -n 's/^ *\([0-9][0-9]*\) .*/\1/p'); do
    info=$(xwininfo -int -id "$id" 2>/dev/null) || continue
    grep -q 'Map State: IsViewable' <<<"$info" || continue
    grep -q 'Override Redirect State: yes' <<<"$info" || continue
    kind=$(xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | sed -n 's/.*_NET_WM_WINDOW_TYPE_\([A-Z_]*\).*/\1/p' | tr 'A-Z' 'a-z')
    awk -v kind="${kind:-unknown}" '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF}
      /Height:/ {h=$NF} END { if (w >= 20 && h >= 20) printf "%s %dx%d+%d+%d\n", kind, w, h, x, y }' <<<"$info"
  done
}
