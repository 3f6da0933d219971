#!/usr/bin/env bash
# The install target puts the application, its launcher entry, its AppStream metadata, its icon
# and the board's udev rule in place; the entry and the metadata pass their validators and the
# icon the entry names resolves in the hicolor theme.
set -euo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/skyvane-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$work/root" cmake --install "$build" --prefix /usr >"$work/install.log" || fail "install: $(cat "$work/install.log")"
root="$work/root/usr"
desktop="$root/share/applications/com.tarnwick.skyvane.desktop"
metainfo="$root/share/metainfo/com.tarnwick.skyvane.metainfo.xml"
[ -x "$root/bin/skyvane" ] || fail "no executable bin/skyvane"
[ -f "$desktop" ] || fail "no launcher entry"
[ -f "$metainfo" ] || fail "no AppStream metadata"

desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"

grep -qx 'Name=Skyvane' "$desktop" || fail "launcher name"
grep -qx 'Exec=skyvane' "$desktop" || fail "launcher command"
grep -qx 'Icon=com.tarnwick.skyvane' "$desktop" || fail "launcher icon"
grep -q '<id>com.tarnwick.skyvane</id>' "$metainfo" || fail "component id"
grep -q '<name>Skyvane</name>' "$metainfo" || fail "name"
grep -q '<developer_name>Tarnwick</developer_name>' "$metainfo" || fail "maker"
grep -q '<project_license>MIT</project_license>' "$metainfo" || fail "licence"
grep -q '<release version="0.3.0"' "$metainfo" || fail "version"
# The metadata's launchable is the installed entry.
launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")
[ -f "$root/share/applications/$launchable" ] || fail "the launchable $launchable is not installed"

# The icon the entry names: the logo, byte for byte, in the hicolor folder of its own size,
# a size the theme lists.
logo="$source_dir/ui/logo.png"
[ -f "$logo" ] || fail "no ui/logo.png"
icon_name=$(sed -n 's/^Icon=//p' "$desktop")
mapfile -t icons < <(cd "$root/share/icons/hicolor" && find . -path "*/apps/$icon_name.png" | sed 's|^\./||')
[ "${#icons[@]}" -eq 1 ] || fail "expected one $icon_name.png icon, found: ${icons[*]:-none}"
icon_dir=${icons[0]%/*}
size=$(od -An -tu1 -j16 -N8 "$logo" | awk '{ printf "%dx%d", ($1*16777216)+($2*65536)+($3*256)+$4, ($5*16777216)+($6*65536)+($7*256)+$8 }')
[ "$icon_dir" = "$size/apps" ] || fail "the icon lies in $icon_dir; the logo is $size"
cmp -s "$logo" "$root/share/icons/hicolor/${icons[0]}" || fail "the icon is not the logo"
theme=/usr/share/icons/hicolor/index.theme
theme_dirs=$(sed -n 's/^Directories=//p' "$theme" | tr ',' '\n')
grep -qx "$icon_dir" <<<"$theme_dirs" || fail "hicolor has no folder $icon_dir"

# The board's udev rule: the seat's user may open the port, and ModemManager leaves it alone.
rule="$root/lib/udev/rules.d/70-tarnwick-zep.rules"
[ -f "$rule" ] || fail "no udev rule"
tty_rule=$(grep '^SUBSYSTEM=="tty"' "$rule") || fail "no rule for the board's serial port"
for part in 'ATTRS{idVendor}=="2e8a"' 'ATTRS{idProduct}=="000a"' 'TAG+="uaccess"' 'ENV{ID_MM_DEVICE_IGNORE}="1"'; do
  [[ "$tty_rule" == *"$part"* ]] || fail "the serial port's rule lacks $part"
done
usb_rule=$(grep '^SUBSYSTEM=="usb"' "$rule") || fail "no rule for the board's USB device"
[[ "$usb_rule" == *'ENV{ID_MM_DEVICE_IGNORE}="1"'* ]] || fail "ModemManager may still probe the board"
# Every line is a comment, a label, or assignments after matches.
if grep -vE '^(#.*|LABEL="[a-z_]+"|([A-Z_]+(\{[A-Za-z_]+\})?(==|!=)"[^"]*", )+[A-Z_]+(\{[A-Za-z_]+\})?(=|\+=)"[^"]*"(, [A-Z_]+(\{[A-Za-z_]+\})?(=|\+=)"[^"]*")*|)$' "$rule"; then
  fail "udev rule lines above are not in the expected form"
fi
echo "install target, desktop metadata, icon and udev rule are in order"
