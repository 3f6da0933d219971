#!/usr/bin/env bash
# The install target puts the application, its launcher entry and its AppStream metadata in
# place, and both metadata files pass their validators.
set -euo pipefail
build=$1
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
if [ -f "$(dirname "$0")/../../ui/logo.png" ]; then
  [ -f "$root/share/icons/hicolor/96x96/apps/com.tarnwick.skyvane.png" ] || fail "the logo is not installed as the icon"
fi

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
grep -q '<launchable type="desktop-id">com.tarnwick.skyvane.desktop</launchable>' "$metainfo" || fail "launchable"
echo "install target and desktop metadata are in order"
